// One flow's history: the stamp distance rule and the 99-entry limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>

#include "IPIdentifications.h"

namespace {

// Stamps are signed 64-bit values, while their distance is an unsigned 32-bit one, so it can never
// be negative.
struct DistanceCase {
    std::int64_t current;
    std::int64_t stored;
    std::uint32_t distance;
};

// A negative stamp is first raised to zero, then the low 32 bits are subtracted modulo 2^32. For
// 0x2000000FF and 0x1000000F0 that leaves 0xFF - 0xF0 = 15. For -1 and 10 it is 0 - 10, which
// wraps to 0xFFFFFFF6.
TEST(StampDistance, NegativeStampsCountAsZeroAndOnlyTheLow32BitsCount)
{
    const DistanceCase cases[] = {
        {99, 0, 99},
        {100, 0, 100},
        {-5, -1000, 0},
        {50, -7, 50},
        {5, 0x100000005LL, 0},
        {0x100000005LL, 5, 0},
        {0x2000000FFLL, 0x1000000F0LL, 15},
        // Going backwards wraps to a huge distance.
        {900, 1000, 0xFFFFFF9Cu},
        {-1, 10, 0xFFFFFFF6u},
        {INT64_MAX, INT64_MIN, 0xFFFFFFFFu},
    };
    for (const DistanceCase &c : cases) {
        EXPECT_EQ(StampDistance(c.current, c.stored), c.distance) << c.current << " - " << c.stored;
    }
}

// The window's upper end is exclusive: against stamp 1000, 1099 is 99 away and matches, while 1100
// is 100 away and does not. A packet stamped 999 is one step behind, which wraps to 0xFFFFFFFF and
// falls far outside.
TEST(IPIdentifications, RepeatNeedsSameIdentificationAndLengthWithinTheWindow)
{
    const IPIdentifications history(IPIdentificationEntry{.identification = 7, .totalLength = 100, .stamp = 1000});
    EXPECT_TRUE(history.HasRecentRepeat({7, 100, 1099}));
    EXPECT_FALSE(history.HasRecentRepeat({7, 100, 1100}));
    EXPECT_FALSE(history.HasRecentRepeat({7, 101, 1001}));
    EXPECT_FALSE(history.HasRecentRepeat({8, 100, 1001}));
    EXPECT_FALSE(history.HasRecentRepeat({7, 100, 999}));
}

TEST(IPIdentifications, AnyMatchWithinTheWindowCountsNotJustTheNewest)
{
    IPIdentifications history(IPIdentificationEntry{7, 100, 50});
    // Newer, but its stamp lies ahead of the packet's: no duplicate by it.
    history.Record({7, 100, 5000});
    // Against the newer entry the distance 120 - 5000 wraps to a huge value. The search has to go
    // on to the older entry, which is only 120 - 50 = 70 away.
    EXPECT_TRUE(history.HasRecentRepeat({7, 100, 120}));
}

TEST(IPIdentifications, KeepsTheNinetyNineNewestEntriesNewestFirst)
{
    // The entry given to the constructor already counts, so the 98 records that follow fill the
    // history to exactly 99 without dropping anything.
    IPIdentifications history(IPIdentificationEntry{0, 40, 0});
    for (std::uint16_t i = 1; i < 99; ++i) {
        history.Record({i, 40, i});
    }
    ASSERT_EQ(history.Entries().size(), 99u);
    EXPECT_EQ(history.Entries().back().identification, 0);
    history.Record({99, 40, 99});
    ASSERT_EQ(history.Entries().size(), 99u);
    EXPECT_EQ(history.Entries().front().identification, 99);
    EXPECT_EQ(history.Entries().back().identification, 1);
    // The distance would be 50, well within the window, so only the entry's removal can make this
    // false.
    EXPECT_FALSE(history.HasRecentRepeat({0, 40, 50})) << "the dropped entry still matched";
}

// 350 entries pass through 99 places, more than three full rounds, which leaves identifications
// 1349 down to 1251.
TEST(IPIdentifications, RingKeepsItsOrderOverManyRounds)
{
    IPIdentifications history(IPIdentificationEntry{1000, 40, 0});
    for (std::uint16_t i = 1001; i < 1350; ++i) {
        history.Record({i, 40, i});
    }
    const std::vector<IPIdentificationEntry> entries = history.Entries();
    ASSERT_EQ(entries.size(), 99u);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].identification, 1349 - i) << i;
        EXPECT_EQ(entries[i].stamp, 1349 - static_cast<std::int64_t>(i)) << i;
    }
    EXPECT_TRUE(history.HasRecentRepeat({1251, 40, 1300}));
    // Identification 1250 was the last to be dropped. Its stamp would be 50 away and still match,
    // so a leftover of it would be caught here.
    EXPECT_FALSE(history.HasRecentRepeat({1250, 40, 1300}));
    EXPECT_FALSE(history.HasRecentRepeat({1251, 41, 1300}));
}

// The history against the rule written plainly: a deque, newest first,
// walked whole. Few identifications and lengths, so that repeats, tag
// matches of other keys and every growth step up to the full ring come up
// often; stamps go forwards, jump, and sometimes go backwards.
TEST(IPIdentifications, AgreesWithAPlainDequeThroughGrowthAndWrap)
{
    // Fixed seed: every run draws the same packets, so a reported round and step can be
    // reproduced.
    std::uint32_t state = 99;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int round = 0; round < 20; ++round) {
        // Between 1 and 400 identifications per round. Few of them give frequent repeats, many let
        // the history fill up.
        const std::uint32_t identifications = 1 + next() % 400;
        const IPIdentificationEntry first{1, 40, 0};
        IPIdentifications history(first);
        std::deque<IPIdentificationEntry> model{first};
        std::int64_t stamp = 0;
        for (int step = 0; step < 3000; ++step) {
            // About one step in eight goes back by up to 299, the others go forward by up to 39.
            // Starting from 0, the stamp can drop below zero, where it counts as zero.
            stamp += next() % 8 == 0 ? -static_cast<std::int64_t>(next() % 300) : static_cast<std::int64_t>(next() % 40);
            const IPIdentificationEntry packet{static_cast<std::uint16_t>(next() % identifications),
                                               static_cast<std::uint16_t>(40 + next() % 3), stamp};
            bool repeat = false;
            // The model relies on StampDistance, whose values have their own test above. What is
            // compared here is which entries are held and found.
            for (const IPIdentificationEntry &held : model) {
                if (held.identification == packet.identification && held.totalLength == packet.totalLength &&
                    StampDistance(packet.stamp, held.stamp) < IPIdentifications::kDuplicateWindow) {
                    repeat = true;
                    break;
                }
            }
            ASSERT_EQ(history.HasRecentRepeat(packet), repeat) << "round " << round << " step " << step;
            // A repeat is not recorded on either side, so the stored stamp stays that of the
            // earlier packet and is not refreshed.
            if (!repeat) {
                history.Record(packet);
                model.push_front(packet);
                // Trimming follows the insertion, so the hundredth entry pushes out the oldest and
                // 99 remain.
                if (model.size() >= 100) {
                    model.pop_back();
                }
            }
            ASSERT_EQ(history.Size(), model.size());
            if (step % 97 == 0 || model.size() < 100) {
                const std::vector<IPIdentificationEntry> entries = history.Entries();
                ASSERT_EQ(entries.size(), model.size());
                // Both sides run newest first, so comparing by index checks the order as well as
                // the content.
                for (std::size_t i = 0; i < entries.size(); ++i) {
                    ASSERT_EQ(entries[i].identification, model[i].identification) << i;
                    ASSERT_EQ(entries[i].totalLength, model[i].totalLength) << i;
                    ASSERT_EQ(entries[i].stamp, model[i].stamp) << i;
                }
            }
        }
    }
}

// The index slot's hint against the same plain rule: it never rules out a
// repeat, and a record made from it alone leaves the history, once it has
// caught up with the hint's counts, as Record does. Many keys and steps short beside the hint's bucket, so that most
// packets are settled by the bits of the recent tags rather than by the
// stamp; now and then a step long enough, or backwards, to drop the hint.
TEST(IPIdentifications, HintNeverRulesOutARepeatAndRecordsAsRecordDoes)
{
    std::uint32_t state = 7;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    int byTags = 0;
    int fromHint = 0;
    for (int round = 0; round < 20; ++round) {
        const IPIdentificationEntry first{1, 40, 1000};
        IPIdentifications history(first);
        IPIdentifications::IndexHint hint = history.Hint();
        std::deque<IPIdentificationEntry> model{first};
        std::int64_t stamp = 1000;
        for (int step = 0; step < 3000; ++step) {
            const std::uint32_t kind = next() % 64;
            stamp += kind == 0 ? 0x900000 : kind == 1 ? -static_cast<std::int64_t>(next() % 300)
                                                       : static_cast<std::int64_t>(next() % 30);
            const IPIdentificationEntry packet{static_cast<std::uint16_t>(next() % 200),
                                               static_cast<std::uint16_t>(40 + next() % 2), stamp};
            bool repeat = false;
            for (const IPIdentificationEntry &held : model) {
                repeat = repeat || (held.identification == packet.identification &&
                                    held.totalLength == packet.totalLength &&
                                    StampDistance(packet.stamp, held.stamp) < IPIdentifications::kDuplicateWindow);
            }
            const bool ruledOut = IPIdentifications::RulesOut(hint, packet);
            ASSERT_FALSE(ruledOut && repeat) << "round " << round << " step " << step;
            ASSERT_EQ(IPIdentifications::RepeatsIn(hint, packet), repeat) << "round " << round << " step " << step;
            // The counts of the records made from the hint.
            history.CatchUp(hint);
            ASSERT_EQ(history.HasRecentRepeat(packet), repeat) << "round " << round << " step " << step;
            if (repeat) {
                continue;
            }
            byTags += ruledOut && StampDistance(packet.stamp, model.front().stamp) < 128 ? 1 : 0;
            // As the module does: a packet that repeats nothing is recorded
            // from the hint whenever the hint allows, ruled out or scanned.
            if (history.RecordFromHint(hint, packet)) {
                ++fromHint;
            } else {
                history.Record(packet, hint);
            }
            model.push_front(packet);
            if (model.size() >= 100) {
                model.pop_back();
            }
            history.CatchUp(hint);
            ASSERT_EQ(history.Size(), model.size());
            const std::vector<IPIdentificationEntry> entries = history.Entries();
            for (std::size_t i = 0; i < entries.size(); ++i) {
                ASSERT_EQ(entries[i].identification, model[i].identification) << i;
                ASSERT_EQ(entries[i].stamp, model[i].stamp) << i;
            }
        }
    }
    // Both ways of ruling out, and the record from the hint, must be taken.
    EXPECT_GT(byTags, 10000);
    EXPECT_GT(fromHint, 20000);
}

} // namespace
