#include "RecentPackets.h"

#include <algorithm>

namespace tsp::ipdecode {

namespace {

// The module compares the low 32 bits of stamps taken as 0 when negative.
std::uint32_t StampBits(std::int64_t stamp) { return static_cast<std::uint32_t>(stamp < 0 ? 0 : stamp); }

constexpr std::uint32_t kDuplicateWindow = 100;

} // namespace

RecentPackets::RecentPackets() : slots_(kSlots) {}

std::size_t RecentPackets::SlotOf(const PacketFields &f)
{
    // The identification varies most from packet to packet; the flow and
    // length spread what it does not.
    const std::uint64_t h = ((std::uint64_t{f.source} << 32 | f.destination) ^
                             (std::uint64_t{f.identification} << 24 | std::uint64_t{f.totalLength} << 8 | f.protocol)) *
                            0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h >> 52) & (kSlots - 1);
}

std::size_t RecentPackets::FieldsHash::operator()(const PacketFields &f) const
{
    const std::uint64_t h = ((std::uint64_t{f.source} << 32 | f.destination) ^
                             (std::uint64_t{f.identification} << 24 | std::uint64_t{f.totalLength} << 8 | f.protocol)) *
                            0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ h >> 29);
}

void RecentPackets::PruneOverflow(std::uint32_t now)
{
    std::erase_if(overflow_, [now](const auto &entry) { return now - entry.second.stampBits >= kDuplicateWindow; });
    pruneAt_ = std::max(kSlots, overflow_.size() * 2);
}

void RecentPackets::Record(const PacketFields &fields, const RecordedPacket &packet)
{
    Slot &slot = slots_[SlotOf(fields)];
    const std::uint32_t now = StampBits(packet.stamp);
    if (!overflow_.empty()) {
        // The new entry is the newest of its fields wherever an older one sits.
        overflow_.erase(fields);
    }
    if (slot.used && !(slot.fields == fields) && now - slot.stampBits < kDuplicateWindow) {
        overflow_.insert_or_assign(slot.fields, slot);
        if (overflow_.size() >= pruneAt_) {
            PruneOverflow(now);
        }
    }
    slot.fields = fields;
    slot.used = true;
    slot.frame = packet.frame;
    slot.stampBits = now;
    slot.timeMicros = packet.timeMicros;
}

std::optional<RecordedPacket> RecentPackets::DuplicateOf(const PacketFields &fields, std::int64_t stamp) const
{
    const Slot *slot = &slots_[SlotOf(fields)];
    if (!slot->used || !(slot->fields == fields)) {
        const auto moved = overflow_.find(fields);
        if (moved == overflow_.end()) {
            return std::nullopt;
        }
        slot = &moved->second;
    }
    if (StampBits(stamp) - slot->stampBits >= kDuplicateWindow) {
        return std::nullopt;
    }
    return RecordedPacket{slot->stampBits, slot->timeMicros, slot->frame};
}

} // namespace tsp::ipdecode
