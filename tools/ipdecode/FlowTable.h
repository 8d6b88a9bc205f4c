// Per flow {protocol, source, destination}: counts for the statistics'
// top lists, and ipdecode's copy of the module's recent-packet history, so
// that a packet the module marks as a suspected duplicate can be matched
// with the earlier frame the mark refers to.
//
// The history follows the module's rule: each unfragmented packet with a
// non-zero identification that is not a duplicate is recorded, newest
// first, and the 99 most recent are kept; a packet is a duplicate of the
// newest recorded one with the same identification and total length whose
// stamp lies less than 100 units before its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tsp::ipdecode {

struct FlowKey {
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::uint8_t protocol = 0;

    bool operator==(const FlowKey &) const = default;
};

struct FlowKeyHash {
    std::size_t operator()(const FlowKey &key) const;
};

struct FlowCounts {
    std::uint64_t frames = 0;
    std::uint64_t fragments = 0;
    std::uint64_t duplicates = 0;
    std::uint64_t rejected = 0;
};

// A packet of the flow as the duplicate check records it.
struct RecordedPacket {
    std::int64_t stamp = 0;       // the message stamp handed to the module
    std::int64_t timeMicros = 0;  // capture time
    std::int32_t frame = 0;
    std::uint16_t identification = 0;
    std::uint16_t totalLength = 0;
};

class PacketHistory {
public:
    static constexpr std::size_t kKept = 99;

    // The newest recorded packet this one duplicates, or nullptr.
    const RecordedPacket *DuplicateOf(std::uint16_t identification, std::uint16_t totalLength,
                                      std::int64_t stamp) const;
    void Record(const RecordedPacket &packet);
    std::size_t Size() const { return packets_.size(); }

private:
    std::vector<RecordedPacket> packets_;  // a ring once full
    std::size_t next_ = 0;                 // where the next packet goes once full
};

struct FlowRecord {
    FlowCounts counts;
    PacketHistory history;
};

struct RankedFlow {
    FlowKey key;
    FlowCounts counts;
};

class FlowTable {
public:
    FlowRecord &Of(const FlowKey &key) { return flows_[key]; }
    std::size_t Size() const { return flows_.size(); }

    // The n flows with the highest count, highest first; ties by key. Flows
    // whose count is 0 are left out.
    std::vector<RankedFlow> Top(std::size_t n, std::uint64_t FlowCounts::*count) const;

private:
    std::unordered_map<FlowKey, FlowRecord, FlowKeyHash> flows_;
};

} // namespace tsp::ipdecode
