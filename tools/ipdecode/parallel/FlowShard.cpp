#include "FlowShard.h"

#include <charconv>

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

} // namespace tsp::ipdecode
