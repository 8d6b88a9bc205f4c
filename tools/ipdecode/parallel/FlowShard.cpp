#include "FlowShard.h"

#include <charconv>

#include "BigEndianReader.h"

namespace tsp::ipdecode {

namespace {

// Enough shards for any machine or cluster, few enough that a typing
// slip (a frame count for a shard count) is caught.
constexpr std::uint32_t kMaxShards = 4096;

std::optional<std::uint32_t> ParseNumber(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<ShardChoice> ParseShard(std::string_view text)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> index = ParseNumber(text.substr(0, slash));
    const std::optional<std::uint32_t> count = ParseNumber(text.substr(slash + 1));
    if (!index || !count || *count == 0 || *count > kMaxShards || *index >= *count) {
        return std::nullopt;
    }
    return ShardChoice{*index, *count};
}

std::uint32_t FlowHash(std::uint8_t protocol, std::uint32_t source, std::uint32_t destination)
{
    std::uint32_t hash = 2166136261u;
    const auto mix = [&hash](std::uint8_t byte) {
        hash ^= byte;
        hash *= 16777619u;
    };
    mix(protocol);
    for (const std::uint32_t address : {source, destination}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            mix(static_cast<std::uint8_t>(address >> shift));
        }
    }
    return hash;
}

std::uint32_t ShardOf(const std::uint8_t *frame, std::size_t capturedLength, const capture::Ipv4Location &location,
                      std::uint32_t count)
{
    if (count <= 1 || location.cause != capture::SkipCause::None || location.offset > capturedLength) {
        return 0;
    }
    const BigEndianReader header(frame + location.offset, capturedLength - location.offset);
    if (!header.Has(0, 20)) {
        return 0;
    }
    return FlowHash(header.U8(9), header.U32(12), header.U32(16)) % count;
}

} // namespace tsp::ipdecode
