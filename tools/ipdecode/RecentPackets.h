// The most recent recorded packet of each {flow, identification, total
// length}, so that a packet the module marks as a suspected duplicate can
// be matched with the earlier frame the mark refers to.
//
// The module keeps the 99 most recent packets per flow and marks a packet
// that repeats the identification and total length of one of them less
// than 100 stamp units before it; a repeat is not recorded. The newest
// recorded packet with the same fields is the one the module finds first,
// so one slot per {flow, identification, total length} is enough. The
// slots form a fixed table written once per packet: a slot taken over by
// another packet's fields only costs the name of a duplicate's earlier
// frame, never a wrong one, and memory stays the same whatever the
// capture holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

    static std::size_t SlotOf(const PacketFields &fields);

    std::vector<Slot> slots_;
};

} // namespace tsp::ipdecode
