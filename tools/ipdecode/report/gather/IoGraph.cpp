#include "IoGraph.h"

#include <cstdint>

namespace tsp::ipdecode {

namespace {

// Past this the interval stops growing (bins of over three hundred years;
// a thousand of them still fit in 64 bits): later frames pile into the
// last bin.
constexpr std::uint64_t kLargestInterval = 10'000'000'000'000'000ull;

} // namespace

std::uint64_t IoGraph::NextFactor(std::uint64_t interval)
{
    // Intervals run 1, 2, 10, 20, 100 ...: from a power of ten the next is
    // twice it, from twice a power of ten five times.
    while (interval >= 10 && interval % 10 == 0) {
        interval /= 10;
    }
    return interval == 1 ? 2 : 5;
}

void IoGraph::Merge(std::vector<Counts> &bins, std::size_t &used, std::uint64_t factor)
{
    const std::size_t merged = (used + factor - 1) / factor;
    for (std::size_t to = 0; to < merged; ++to) {
        Counts sum{};
        for (std::size_t from = to * factor; from < (to + 1) * factor && from < used; ++from) {
            for (std::size_t s = 0; s < kSeriesCount; ++s) {
                sum[s] += bins[from][s];
            }
        }
        bins[to] = sum;
    }
    for (std::size_t rest = merged; rest < used; ++rest) {
        bins[rest] = Counts{};
    }
    used = merged;
}

void IoGraph::Coarsen()
{
    const std::uint64_t factor = NextFactor(interval_);
    Merge(bins_, used_, factor);
    interval_ *= factor;
    binStart_ = binEnd_ = 0;  // the cached bin is gone
}

void IoGraph::AddElsewhere(std::int64_t timeMicros, const std::array<bool, kSeriesCount> &increments)
{
    if (!started_) {
        started_ = true;
        start_ = timeMicros;
    }
    // Unsigned difference: no overflow whatever the stamps.
    const std::uint64_t since = timeMicros > start_
                                    ? static_cast<std::uint64_t>(timeMicros) - static_cast<std::uint64_t>(start_)
                                    : 0;
    while (since >= interval_ * kMaxBins && interval_ < kLargestInterval) {
        Coarsen();
    }
    std::uint64_t index = since / interval_;
    if (index >= kMaxBins) {
        index = kMaxBins - 1;
    }
    current_ = static_cast<std::size_t>(index);
    if (current_ >= used_) {
        used_ = current_ + 1;
    }
    // The fast path takes later frames of this bin; a bin that does not
    // fit in the stamps' range (or holds earlier stamps) is left to here.
    const std::uint64_t binStart = index * interval_;
    const bool representable = timeMicros >= start_ && index + 1 < kMaxBins &&
                               binStart + interval_ <=
                                   static_cast<std::uint64_t>(INT64_MAX) - static_cast<std::uint64_t>(start_);
    binStart_ = representable ? start_ + static_cast<std::int64_t>(binStart) : 0;
    binEnd_ = representable ? binStart_ + static_cast<std::int64_t>(interval_) : 0;
    Count(current_, increments);
}

IoGraph::Chart IoGraph::Points(std::size_t maxPoints) const
{
    Chart chart;
    chart.startMicros = start_;
    chart.intervalMicros = interval_;
    std::vector<Counts> bins(bins_.begin(), bins_.begin() + static_cast<std::ptrdiff_t>(used_));
    std::size_t used = used_;
    while (used > maxPoints && maxPoints > 0) {
        const std::uint64_t factor = NextFactor(chart.intervalMicros);
        Merge(bins, used, factor);
        chart.intervalMicros *= factor;
    }
    bins.resize(used);
    chart.points = std::move(bins);
    return chart;
}

} // namespace tsp::ipdecode
