// The shard of a frame: the documented hash, the K/N syntax, and the frames
// that have no flow to hash.
#include <gtest/gtest.h>

#include <vector>

#include "FlowShard.h"

namespace {

using tsp::ipdecode::FlowHash;
using tsp::ipdecode::ParseShard;
using tsp::ipdecode::ShardOf;
using tsp::capture::Ipv4Location;
using tsp::capture::SkipCause;

TEST(FlowShard, HashIsFnv1aOverProtocolAndAddresses)
{
    // FNV-1a of 11 c0 00 02 01 c0 00 02 02, worked out by hand from its
    // definition: other tools (and other machines) shard alike.
    EXPECT_EQ(FlowHash(17, 0xC0000201, 0xC0000202), 3860427625u);
    EXPECT_EQ(FlowHash(0, 0, 0), 0xC8E581FFu);
    EXPECT_NE(FlowHash(17, 0xC0000201, 0xC0000202), FlowHash(17, 0xC0000202, 0xC0000201));
}

// The walk's remainder without a division is the remainder, for every
// shard count --shard takes and hashes from either end of the range.
TEST(FlowShard, ShardsTakeTheRemainderOfEveryHash)
{
    std::vector<std::uint32_t> hashes = {0, 1, 2, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    std::uint32_t hash = 12345;
    for (int i = 0; i < 200; ++i) {
        hash = FlowHash(static_cast<std::uint8_t>(i), hash, ~hash);
        hashes.push_back(hash);
    }
    for (std::uint32_t count = 1; count <= 4096; ++count) {
        const tsp::ipdecode::Shards shards(count);
        for (const std::uint32_t h : hashes) {
            ASSERT_EQ(shards.Remainder(h), h % count) << h << " of " << count;
        }
    }
}

TEST(FlowShard, ParsesKOfN)
{
    const struct {
        const char *text;
        bool ok;
        std::uint32_t index, count;
    } cases[] = {
        {"0/1", true, 0, 1}, {"2/5", true, 2, 5}, {"4095/4096", true, 4095, 4096},
        {"5/5", false, 0, 0}, {"0/0", false, 0, 0}, {"1/4097", false, 0, 0}, {"-1/3", false, 0, 0},
        {"1", false, 0, 0},  {"1/", false, 0, 0},   {"/3", false, 0, 0},  {"1/3x", false, 0, 0}, {"", false, 0, 0},
    };
    for (const auto &c : cases) {
        const auto shard = ParseShard(c.text);
        ASSERT_EQ(shard.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(shard->index, c.index) << c.text;
            EXPECT_EQ(shard->count, c.count) << c.text;
        }
    }
}

TEST(FlowShard, FramesWithoutReadableAddressesAreShardZeros)
{
    std::vector<std::uint8_t> frame(14 + 20, 0);
    frame[14] = 0x45;
    frame[14 + 9] = 17;
    for (int i = 0; i < 4; ++i) {
        frame[14 + 12 + i] = static_cast<std::uint8_t>(0xC0 - i * 64);
        frame[14 + 16 + i] = static_cast<std::uint8_t>(i + 7);
    }
    const Ipv4Location ipv4{SkipCause::None, 14, 0x0800};
    const std::uint32_t hash = FlowHash(17, 0xC0804000, 0x0708090A);
    ASSERT_NE(hash % 7, 0u);
    EXPECT_EQ(ShardOf(frame.data(), frame.size(), ipv4, 7), hash % 7);
    // Cut inside the addresses, no IPv4 at all, a location past the end.
    EXPECT_EQ(ShardOf(frame.data(), frame.size() - 1, ipv4, 7), 0u);
    EXPECT_EQ(ShardOf(frame.data(), frame.size(), Ipv4Location{SkipCause::Arp, 14, 0x0806}, 7), 0u);
    EXPECT_EQ(ShardOf(frame.data(), 10, ipv4, 7), 0u);
    EXPECT_EQ(ShardOf(frame.data(), frame.size(), ipv4, 1), 0u);
}

} // namespace
