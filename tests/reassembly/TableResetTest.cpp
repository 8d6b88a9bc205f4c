// The table reset on its own: both tables back to their load-time state,
// every value destroyed (the sanitizer build reports any left behind).
#include <gtest/gtest.h>

#include "Ipv4Builder.h"
#include "TableReset.h"

namespace {

class EmptyReassemblyTablesTest : public ::testing::Test {
protected:
    void ExpectEmpty()
    {
        EXPECT_EQ(fragments.Count(), 0u);
        EXPECT_FALSE(fragments.HasBuckets());
        EXPECT_EQ(fragments.BlockCount(), 0u);
        EXPECT_EQ(fragments.StorageBytes(), 0u);
        EXPECT_EQ(fragments.Pool().HeldBytes(), 0u);
        EXPECT_EQ(identifications.Count(), 0u);
        EXPECT_FALSE(identifications.HasBuckets());
        EXPECT_EQ(identifications.BlockCount(), 0u);
        EXPECT_EQ(identifications.StorageBytes(), 0u);
        EXPECT_EQ(identifications.Pool().HeldBytes(), 0u);
    }

    void Reset() { EmptyReassemblyTables(fragments, identifications); }

    FragmentTable fragments;
    IdentificationTable identifications;
    std::int32_t serials = 0;
};

TEST_F(EmptyReassemblyTablesTest, EmptyTablesStayEmpty)
{
    Reset();
    ExpectEmpty();
    Reset();
    ExpectEmpty();
}

TEST_F(EmptyReassemblyTablesTest, DestroysHalfBuiltDatagramsAndHistoriesAndKeepsTheSerial)
{
    const std::vector<std::uint8_t> bytes = tsp::test::PatternBytes(1000);
    serials = 41;
    for (std::uint16_t id = 0; id < 25; ++id) {
        IPFragReassembly *reassembly = CreateTableValue(fragments);
        const FragmentPiece piece{.data = bytes.data(), .length = 1000, .declaredLength = 1000, .offset = 0};
        reassembly->AddFragment(piece, serials);
        reassembly->AddFragment(piece, serials);
        fragments.Insert({17, 1, 2, id}, reassembly);
        IPIdentifications *history = CreateTableValue(identifications, IPIdentificationEntry{id, 40, 0});
        history->Record({static_cast<std::uint16_t>(id + 1), 40, 1});
        identifications.Insert({6, id, 2}, history);
    }
    // An entry without a value is skipped, not destroyed.
    fragments.Insert({17, 9, 9, 9}, nullptr);
    EXPECT_EQ(serials, 91);
    EXPECT_GT(fragments.Pool().HeldBytes(), 25u * 2 * 1000);

    Reset();
    ExpectEmpty();
    EXPECT_EQ(serials, 91);
    Reset();
    ExpectEmpty();
}

// A table that keeps going from empty to one value and back, as under a
// stream of small datagrams, takes its storage from its spares and pool;
// only the reset gives them back.
TEST_F(EmptyReassemblyTablesTest, AnEmptiedTableKeepsBoundedSparesUntilTheReset)
{
    const std::vector<std::uint8_t> bytes = tsp::test::PatternBytes(1480);
    const FragmentPiece piece{.data = bytes.data(), .length = 1480, .declaredLength = 1480, .offset = 0};
    std::size_t heldAfterFirst = 0;
    for (std::uint16_t id = 0; id < 100; ++id) {
        IPFragReassembly *reassembly = CreateTableValue(fragments);
        reassembly->AddFragment(piece, serials);
        fragments.Insert({17, 1, 2, id}, reassembly);
        if (id == 0) {
            heldAfterFirst = fragments.StorageBytes() + fragments.Pool().HeldBytes();
        }
        EXPECT_EQ(fragments.StorageBytes() + fragments.Pool().HeldBytes(), heldAfterFirst) << id;
        ASSERT_TRUE(fragments.Remove({17, 1, 2, id}));
        DestroyTableValue(fragments, reassembly);
        EXPECT_EQ(fragments.BlockCount(), 1u);
    }
    EXPECT_GT(heldAfterFirst, 0u);

    // A burst grows the pool past what an idle table keeps; the next value
    // made while the table is empty starts from a fresh pool.
    std::vector<IPFragReassembly *> burst;
    for (std::uint16_t id = 0; id < 2000; ++id) {
        burst.push_back(CreateTableValue(fragments));
        burst.back()->AddFragment(piece, serials);
        fragments.Insert({17, 1, 2, id}, burst.back());
    }
    EXPECT_GT(fragments.Pool().HeldBytes(), ValuePool::kIdleSpareBytes);
    for (std::uint16_t id = 0; id < 2000; ++id) {
        fragments.Remove({17, 1, 2, id});
        DestroyTableValue(fragments, burst[id]);
    }
    IPFragReassembly *next = CreateTableValue(fragments);
    EXPECT_LE(fragments.Pool().HeldBytes(), ValuePool::kIdleSpareBytes);
    DestroyTableValue(fragments, next);

    Reset();
    ExpectEmpty();
}

// The reset ends every value with its pool, a large one in slabs too;
// tables refilled afterwards work from fresh storage as they did at first.
TEST_F(EmptyReassemblyTablesTest, ALargeResetTableIsReusedWithTheSameResults)
{
    const std::vector<std::uint8_t> bytes = tsp::test::PatternBytes(2000, 3);
    const FragmentPiece first{.data = bytes.data(), .length = 1480, .declaredLength = 1480, .offset = 0};
    const FragmentPiece last{
        .data = bytes.data() + 1480, .length = 520, .declaredLength = 520, .offset = 1480, .isLast = true};
    constexpr std::uint16_t kDatagrams = 8000;
    for (int fill = 0; fill < 2; ++fill) {
        SCOPED_TRACE(fill == 0 ? "tables at load" : "tables after a reset");
        for (std::uint16_t id = 0; id < kDatagrams; ++id) {
            IPFragReassembly *reassembly = InsertTableValue(fragments, IPFragReassemblyKey{17, 1, 2, id});
            reassembly->AddFragment(first, serials);
            IPIdentifications *history =
                InsertTableValue(identifications, IPIdentificationKey{6, id, 2}, IPIdentificationEntry{id, 40, 0});
            history->Record({static_cast<std::uint16_t>(id + 1), 40, 1});
        }
        EXPECT_GT(fragments.Pool().HeldBytes(), ValuePool::kSlabFromBytes);
        // Every datagram completes and is rebuilt byte for byte.
        for (std::uint16_t id = 0; id < kDatagrams; id += 97) {
            IPFragReassembly *reassembly = fragments.Find({17, 1, 2, id});
            ASSERT_NE(reassembly, nullptr);
            ASSERT_TRUE(reassembly->AddFragment(last, serials));
            std::vector<std::uint8_t> built(2000);
            std::uint32_t length = 0;
            std::vector<std::int32_t> messageNumbers;
            ASSERT_TRUE(reassembly->BuildDatagram(built.data(), 2000, length, messageNumbers));
            EXPECT_EQ(length, 2000u);
            EXPECT_EQ(built, bytes) << id;
            const IPIdentifications *history = identifications.Find({6, id, 2});
            ASSERT_NE(history, nullptr);
            EXPECT_EQ(history->Size(), 2u);
            EXPECT_TRUE(history->HasRecentRepeat({static_cast<std::uint16_t>(id + 1), 40, 50}));
        }
        Reset();
        ExpectEmpty();
    }
}

} // namespace
