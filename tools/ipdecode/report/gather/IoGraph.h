// Counts per time interval over a capture, for the report's IO graph. The
// interval starts at one microsecond and grows (x2, x5, x2, x5: 1, 2, 10,
// 20, 100 ... microseconds) whenever the capture outgrows kMaxBins bins,
// so memory stays fixed however long the capture is and each interval is
// a whole number of the previous ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsp::ipdecode {

class IoGraph {
public:
    enum Series : std::size_t { kIpv4, kFragments, kRejected, kDuplicates, kSeriesCount };
    using Counts = std::array<std::uint64_t, kSeriesCount>;

    static constexpr std::size_t kMaxBins = 1000;

    // One frame at its capture time; increments say what it counts in
    // (all zero for a frame that only stretches the time axis). A frame
    // stamped before the first one counts in the first interval.
    void Add(std::int64_t timeMicros, const std::array<bool, kSeriesCount> &increments)
    {
        // Frames come mostly in time order: most fall in the bin of the one
        // before, which needs no division.
        if (timeMicros >= binStart_ && timeMicros < binEnd_) {
            Count(current_, increments);
        } else {
            AddElsewhere(timeMicros, increments);
        }
    }

    // Some frame was added: the intervals count from its time.
    bool Started() const { return started_; }

    struct Chart {
        std::int64_t startMicros = 0;   // the first frame's time
        std::uint64_t intervalMicros = 1;
        std::vector<Counts> points;     // one per interval, from the first frame to the last
    };
    // The counts in intervals coarse enough for at most maxPoints points;
    // a capture that spans at least maxPoints / 5 microseconds gets at
    // least maxPoints / 5 of them.
    Chart Points(std::size_t maxPoints) const;

    // The interval after interval: twice a power of ten, or five times
    // twice one; each is a whole number of the one before.
    static std::uint64_t NextFactor(std::uint64_t interval);
    // bins of interval merged factor at a time from the first.
    static void Merge(std::vector<Counts> &bins, std::size_t &used, std::uint64_t factor);

private:
    void Count(std::size_t bin, const std::array<bool, kSeriesCount> &increments)
    {
        for (std::size_t s = 0; s < kSeriesCount; ++s) {
            bins_[bin][s] += increments[s] ? 1 : 0;
        }
    }
    void AddElsewhere(std::int64_t timeMicros, const std::array<bool, kSeriesCount> &increments);
    void Coarsen();

    bool started_ = false;
    std::int64_t start_ = 0;
    std::uint64_t interval_ = 1;
    std::size_t used_ = 0;  // bins up to the latest frame's
    // The bin of the last frame, and the times it covers (none at first).
    std::size_t current_ = 0;
    std::int64_t binStart_ = 0;
    std::int64_t binEnd_ = 0;
    std::vector<Counts> bins_ = std::vector<Counts>(kMaxBins);
};

} // namespace tsp::ipdecode
