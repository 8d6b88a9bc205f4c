// The logger bound to the host's logging service: it writes to the
// service's log for its category once Bind has obtained that log, and
// drops every message until then.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "CTsuLogStream.h"
#include "CTsuLogger.h"
#include "CTsuLoggerStreamBuffer.h"
#include "ComPtr.h"
#include "ComText.h"
#include "LogServiceInterfaces.h"

class CTsuLoggerTslLogging final : public CTsuLogger {
public:
    // Either text may be null, which gives an empty text.
    CTsuLoggerTslLogging(const char *initialCategory, const char *initialClientText);
    // Ends the binding, then passes on a pending stream line if a
    // category log is still held.
    ~CTsuLoggerTslLogging() override;

    // A failing write raises ComError with the service's status and error
    // information; so does a message that cannot be converted.
    void LogWide(std::int32_t reserved, std::int32_t level, const wchar_t *message, const char *source,
                 std::int32_t sourceNumber) override;
    void Log(std::int32_t reserved, std::int32_t level, const char *message, const char *source,
             std::int32_t sourceNumber) override;
    // An unbound logger with a category tries to bind first, every time.
    std::ostream &Stream(std::int32_t level, const char *source, std::int32_t sourceNumber) override;
    bool IsEnabled(std::int32_t level) const override;

    // Binds to the logging service on the calling thread. A null text
    // keeps the stored one. Returns 1 when bound already, the failure of
    // entering COM, E_FAIL without a category, otherwise the status of
    // creating the companion. A failure of the service leaves the logger
    // unbound and is not reported.
    HRESULT Bind(const char *newCategory, const char *newClientText);

    bool IsBound() const { return bound; }
    std::int32_t Threshold() const { return threshold; }

private:
    void EndBinding();
    // Writes message with the source rules of Log and LogWide; numberAlone
    // is the number that goes with no source at all.
    void WriteMessage(std::int32_t level, const ComBstr &message, const char *callSource,
                      std::int32_t callNumber, std::int32_t numberAlone);

    std::int32_t threshold = -1;
    ComPtr<ICategoryLog> categoryLog;
    CTsuLogStrmT<CTsuLoggerStreamBuffer> stream;
    std::string source;
    std::int32_t sourceNumber = -1;
    std::string category;
    std::string clientText;
    bool bound = false;
    ComPtr<ILogCompanion> companion;
};
