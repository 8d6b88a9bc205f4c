// The table reset on its own: both tables back to their load-time state,
// every value destroyed (the sanitizer build reports any left behind).
#include <gtest/gtest.h>

#include "IPFragReassembly.h"
#include "IPIdentifications.h"
#include "Ipv4Builder.h"
#include "ReassemblyTables.h"
#include "TableReset.h"

namespace {

void ExpectEmpty()
{
    EXPECT_EQ(IPFragReassemblyTable.Count(), 0u);
    EXPECT_FALSE(IPFragReassemblyTable.HasBuckets());
    EXPECT_EQ(IPFragReassemblyTable.BlockCount(), 0u);
    EXPECT_EQ(IPIdentificationTable.Count(), 0u);
    EXPECT_FALSE(IPIdentificationTable.HasBuckets());
    EXPECT_EQ(IPIdentificationTable.BlockCount(), 0u);
}

TEST(ResetReassemblyTables, EmptyTablesStayEmpty)
{
    ResetReassemblyTables();
    ExpectEmpty();
    ResetReassemblyTables();
    ExpectEmpty();
}

TEST(ResetReassemblyTables, DestroysHalfBuiltDatagramsAndHistoriesAndKeepsTheSerial)
{
    const std::vector<std::uint8_t> bytes = testsupport::PatternBytes(1000);
    nextDatagramSerial = 41;
    for (std::uint16_t id = 0; id < 25; ++id) {
        auto *reassembly = new IPFragReassembly();
        const FragmentPiece piece{.data = bytes.data(), .length = 1000, .declaredLength = 1000, .offset = 0};
        reassembly->AddFragment(piece);
        reassembly->AddFragment(piece);
        IPFragReassemblyTable.Insert({17, 1, 2, id}, reassembly);
        auto *history = new IPIdentifications({id, 40, 0});
        history->Record({static_cast<std::uint16_t>(id + 1), 40, 1});
        IPIdentificationTable.Insert({6, id, 2}, history);
    }
    // An entry without a value is skipped, not destroyed.
    IPFragReassemblyTable.Insert({17, 9, 9, 9}, nullptr);
    EXPECT_EQ(nextDatagramSerial, 91);

    ResetReassemblyTables();
    ExpectEmpty();
    EXPECT_EQ(nextDatagramSerial, 91);
    ResetReassemblyTables();
    ExpectEmpty();
}

} // namespace
