// A progress line on standard error for long runs on a terminal: the share
// of the file read and the frames per second, and the datagrams pending
// with the memory held for them when ipdecode follows them; redrawn a few
// times a second, cut to the terminal's width, and cleared at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "CaptureReader.h"
#include "FragmentTracker.h"

namespace tsp::ipdecode {

class Progress {
public:
    // Captures smaller than this finish before a progress line would help.
    static constexpr std::uint64_t kMinimumFileSize = 4 * 1024 * 1024;

    // Whether to show progress: standard error is a terminal, the output
    // is neither JSON nor a pipe, per-frame lines are not going to the same
    // terminal, and the file is large enough and of known size.
    static bool Wanted(bool json, bool framesShown, std::uint64_t fileSize);

    Progress(bool enabled, std::uint64_t fileSize);
    ~Progress() { Clear(); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // The datagrams pending go on the line from now on.
    void ShowHeld(const FragmentTracker &tracker) { tracker_ = &tracker; }

    // The line as drawn, without the carriage return and the clearing to
    // its end: held may be null; columns (0: unknown) bounds its length.
    static std::string Line(double percentRead, std::uint64_t frames, double framesPerSecond,
                            const HeldDatagrams *held, std::size_t columns);

    // Called for every frame; cheap unless a redraw is due.
    void Tick(std::uint64_t frames, const capture::CaptureReader &reader)
    {
        if (enabled_ && (frames & kCheckMask) == 0) {
            Redraw(frames, reader.BytesRead());
        }
    }
    // For a reader that counts many frames at a time.
    void Update(std::uint64_t frames, std::uint64_t bytesRead)
    {
        if (enabled_) {
            Redraw(frames, bytesRead);
        }
    }
    void Clear();

private:
    static constexpr std::uint64_t kCheckMask = 4095;

    void Redraw(std::uint64_t frames, std::uint64_t bytesRead);

    bool enabled_;
    bool shown_ = false;
    std::uint64_t fileSize_;
    const FragmentTracker *tracker_ = nullptr;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDrawn_;
};

} // namespace tsp::ipdecode
