// The most recent recorded packet of each {flow, identification, total
// length}, so that a packet the module marks as a suspected duplicate can
// be matched with the earlier frame the mark refers to.
//
// The module keeps the 99 most recent packets per flow and marks a packet
// that repeats the identification and total length of one of them less
// than 100 stamp units before it; a repeat is not recorded. The newest
// recorded packet with the same fields is the one the module finds first,
// so one entry per {flow, identification, total length} is enough. The
// entries sit in a fixed table written once per packet; a packet that
// takes over a slot whose entry is still inside the window moves that
// entry to a small overflow table, so that what is found never depends on
// the packets of other flows. That keeps the names of a run over some of
// the flows (--shard) those of the whole capture, as long as capture times
// do not run backwards by more than the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tsp::ipdecode {

struct PacketFields {
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::uint16_t identification = 0;
    std::uint16_t totalLength = 0;
    std::uint8_t protocol = 0;

    bool operator==(const PacketFields &) const = default;
};

struct RecordedPacket {
    std::int64_t stamp = 0;       // the message stamp handed to the module
    std::int64_t timeMicros = 0;  // capture time
    std::int32_t frame = 0;
};

class RecentPackets {
public:
    // 128 KiB of slots: small enough to stay in cache beside the module's
    // own tables, which it is written beside once per packet.
    static constexpr std::size_t kSlots = std::size_t{1} << 12;

    RecentPackets();

    void Record(const PacketFields &fields, const RecordedPacket &packet);
    // The recorded packet a packet with these fields and this stamp
    // repeats within the module's window, or nullptr when none is known.
    std::optional<RecordedPacket> DuplicateOf(const PacketFields &fields, std::int64_t stamp) const;

private:
    struct Slot {
        PacketFields fields;
        bool used = false;
        std::int32_t frame = 0;
        std::uint32_t stampBits = 0;  // the part of the stamp the module compares
        std::int64_t timeMicros = 0;
    };

    struct FieldsHash {
        std::size_t operator()(const PacketFields &fields) const;
    };

    static std::size_t SlotOf(const PacketFields &fields);
    // Drops the overflow entries outside the window at stamp bits now.
    void PruneOverflow(std::uint32_t now);

    std::vector<Slot> slots_;
    std::unordered_map<PacketFields, Slot, FieldsHash> overflow_;
    std::size_t pruneAt_ = kSlots;
};

} // namespace tsp::ipdecode
