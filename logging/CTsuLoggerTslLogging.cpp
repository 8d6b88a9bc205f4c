#include "CTsuLoggerTslLogging.h"

#include "ComError.h"

CTsuLoggerTslLogging::CTsuLoggerTslLogging(const char *initialCategory, const char *initialClientText)
    : stream(this),
      category(initialCategory != nullptr ? initialCategory : ""),
      clientText(initialClientText != nullptr ? initialClientText : "")
{
}

CTsuLoggerTslLogging::~CTsuLoggerTslLogging()
{
    EndBinding();
    // The stored source goes with the other texts, so a last partial line
    // goes out without one. It is passed on here, while every member
    // still lives, rather than from the stream buffer's own destruction.
    source.clear();
    stream.Buffer().PassOnFinalLine();
}

void CTsuLoggerTslLogging::LogWide(std::int32_t, std::int32_t level, const wchar_t *message,
                                   const char *callSource, std::int32_t callNumber)
{
    if (!categoryLog) {
        return;
    }
    const ComBstr text(ConvertWideToBSTR(message));
    WriteMessage(level, text, callSource, callNumber, -1);
}

void CTsuLoggerTslLogging::Log(std::int32_t, std::int32_t level, const char *message, const char *callSource,
                               std::int32_t callNumber)
{
    if (!categoryLog) {
        return;
    }
    const ComBstr text(ConvertStringToBSTR(message));
    WriteMessage(level, text, callSource, callNumber, 0);
}

void CTsuLoggerTslLogging::WriteMessage(std::int32_t level, const ComBstr &message, const char *callSource,
                                        std::int32_t callNumber, std::int32_t numberAlone)
{
    const ComBstr empty(ConvertStringToBSTR(""));
    if (callSource == nullptr && source.empty()) {
        RaiseIfFailed(categoryLog->Write(empty.Get(), level, message.Get(), empty.Get(), numberAlone));
        return;
    }
    const ComBstr sourceText(ConvertStringToBSTR(callSource != nullptr ? callSource : source.c_str()));
    const std::int32_t number = callNumber != 0 ? callNumber : sourceNumber;
    RaiseIfFailed(categoryLog->Write(empty.Get(), level, message.Get(), sourceText.Get(), number));
}

std::ostream &CTsuLoggerTslLogging::Stream(std::int32_t level, const char *callSource, std::int32_t callNumber)
{
    if (!bound && !category.empty()) {
        (void)Bind(category.c_str(), nullptr);
    }
    source = callSource != nullptr ? callSource : "";
    sourceNumber = callNumber;
    stream.Buffer().SetLevel(level);
    return stream;
}

bool CTsuLoggerTslLogging::IsEnabled(std::int32_t level) const { return threshold != -1 && level >= threshold; }
