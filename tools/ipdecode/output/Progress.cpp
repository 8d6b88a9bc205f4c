#include "Progress.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "AnalysisText.h"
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

std::size_t TerminalColumns()
{
    winsize size{};
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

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
    HeldDatagrams held;
    if (tracker_ != nullptr) {
        held = tracker_->Held();
    }
    const std::string line = "\r" + Line(share, frames, rate, tracker_ != nullptr ? &held : nullptr,
                                         TerminalColumns()) + "\033[K";
    WriteError(line.data(), line.size());
    shown_ = true;
}

std::string Progress::Line(double percentRead, std::uint64_t frames, double framesPerSecond,
                           const HeldDatagrams *held, std::size_t columns)
{
    char text[160];
    const int length = std::snprintf(text, sizeof text, "%5.1f%% read, %llu frames, %.0f frames/s", percentRead,
                                     static_cast<unsigned long long>(frames), framesPerSecond);
    std::string line(text, length > 0 ? std::min(static_cast<std::size_t>(length), sizeof text - 1) : 0);
    if (held != nullptr) {
        line += ", " + std::to_string(held->datagrams) + " pending datagrams (about " + MemoryText(held->bytes) +
                " held)";
    }
    // A line longer than the terminal is wide would wrap, and the next
    // redraw would start on its last row.
    if (columns > 1 && line.size() > columns - 1) {
        line.resize(columns - 1);
    }
    return line;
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
