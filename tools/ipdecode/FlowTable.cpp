#include "FlowTable.h"

#include <algorithm>
#include <tuple>

namespace tsp::ipdecode {

namespace {

// The module compares the low 32 bits of stamps taken as 0 when negative.
std::uint32_t StampBits(std::int64_t stamp) { return static_cast<std::uint32_t>(stamp < 0 ? 0 : stamp); }

constexpr std::uint32_t kDuplicateWindow = 100;

} // namespace

std::size_t FlowKeyHash::operator()(const FlowKey &key) const
{
    std::uint64_t h = (std::uint64_t{key.source} << 32 | key.destination) * 0x9E3779B97F4A7C15ull;
    h ^= key.protocol + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h ^ (h >> 29));
}

const RecordedPacket *PacketHistory::DuplicateOf(std::uint16_t identification, std::uint16_t totalLength,
                                                 std::int64_t stamp) const
{
    const std::size_t size = packets_.size();
    if (size == 0) {
        return nullptr;
    }
    std::size_t at = (size < kKept ? size : (next_ == 0 ? size : next_)) - 1;
    for (std::size_t seen = 0; seen < size; ++seen) {
        const RecordedPacket &p = packets_[at];
        if (p.identification == identification && p.totalLength == totalLength &&
            StampBits(stamp) - StampBits(p.stamp) < kDuplicateWindow) {
            return &p;
        }
        at = at == 0 ? size - 1 : at - 1;
    }
    return nullptr;
}

void PacketHistory::Record(const RecordedPacket &packet)
{
    if (packets_.size() < kKept) {
        packets_.push_back(packet);
        return;
    }
    packets_[next_] = packet;
    next_ = (next_ + 1) % kKept;
}

std::vector<RankedFlow> FlowTable::Top(std::size_t n, std::uint64_t FlowCounts::*count) const
{
    std::vector<RankedFlow> ranked;
    for (const auto &[key, record] : flows_) {
        if (record.counts.*count != 0) {
            ranked.push_back({key, record.counts});
        }
    }
    const auto higher = [count](const RankedFlow &a, const RankedFlow &b) {
        if (a.counts.*count != b.counts.*count) {
            return a.counts.*count > b.counts.*count;
        }
        return std::tie(a.key.protocol, a.key.source, a.key.destination) <
               std::tie(b.key.protocol, b.key.source, b.key.destination);
    };
    const std::size_t kept = std::min(n, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept), ranked.end(), higher);
    ranked.resize(kept);
    return ranked;
}

} // namespace tsp::ipdecode
