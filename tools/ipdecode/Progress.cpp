#include "Progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "WriteAll.h"

namespace tsp::ipdecode {

namespace {

bool IsPipe(int fd)
{
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
}

void WriteError(const char *text, std::size_t length)
{
    // Progress is a courtesy: a refused write is not worth reporting.
    [[maybe_unused]] const int ignored = WriteAll(STDERR_FILENO, text, length);
}

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

} // namespace

bool Progress::Wanted(bool json, bool framesShown, std::uint64_t fileSize)
{
    if (json || fileSize < kMinimumFileSize || !isatty(STDERR_FILENO) || IsPipe(STDOUT_FILENO)) {
        return false;
    }
    // Frame lines on the terminal would be torn by the progress line.
    return !(framesShown && isatty(STDOUT_FILENO));
}

Progress::Progress(bool enabled, std::uint64_t fileSize)
    : enabled_(enabled), fileSize_(fileSize), start_(std::chrono::steady_clock::now()), lastDrawn_(start_)
{
}

void Progress::Redraw(std::uint64_t frames, std::uint64_t bytesRead)
{
    // The first check draws at once, so that a long run shows itself
    // early; later ones redraw a few times a second.
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - lastDrawn_ < kRedrawInterval) {
        return;
    }
    lastDrawn_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double share = fileSize_ > 0 ? 100.0 * static_cast<double>(bytesRead) / static_cast<double>(fileSize_) : 0;
    const double rate = seconds > 0 ? static_cast<double>(frames) / seconds : 0;
    char line[128];
    const int length = std::snprintf(line, sizeof line, "\r%5.1f%% read, %llu frames, %.0f frames/s\033[K",
                                     share, static_cast<unsigned long long>(frames), rate);
    if (length > 0) {
        WriteError(line, static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length)
                                                                          : sizeof line - 1);
        shown_ = true;
    }
}

void Progress::Clear()
{
    if (shown_) {
        static constexpr char kClear[] = "\r\033[K";
        WriteError(kClear, sizeof kClear - 1);
        shown_ = false;
    }
}

} // namespace tsp::ipdecode
