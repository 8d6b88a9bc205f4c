// --only: which frames are shown, from what the live pass found.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "FrameSelection.h"

namespace {

using tsp::ipdecode::FrameSelection;
using tsp::ipdecode::PassDigest;
using tsp::ipdecode::PassOutcome;

// Names() is fed straight back into Parse, so the text it returns must stay in the syntax Parse
// accepts.
TEST(FrameSelectionTest, ParsesEveryNameAndCombinationAndNamesTheWordAtFault)
{
    std::string error;
    EXPECT_TRUE(FrameSelection::Parse(FrameSelection::Names(), error).has_value()) << error;
    EXPECT_TRUE(FrameSelection::Parse("gre", error).has_value());
    EXPECT_TRUE(FrameSelection::Parse("reassembled,rejected", error).has_value());
    // An empty word is refused wherever it falls: alone, after a trailing comma, before a leading
    // one or between two. Names match in lower case only, and a space does not separate them.
    for (const char *bad : {"", "gre,", ",gre", "fragment", "GRE", "gre,,rejected", "rejected truncated"}) {
        EXPECT_FALSE(FrameSelection::Parse(bad, error).has_value()) << bad;
    }
    // The first word is valid, so the message must point at the second. The text also pins the
    // names and their order.
    FrameSelection::Parse("truncated,dupes", error);
    EXPECT_EQ(error, "--only: 'dupes' is none of rejected,truncated,duplicate,fragments,reassembled,gre");
}

TEST(FrameSelectionTest, SelectsFramesWithAnyOfTheNamedKinds)
{
    PassOutcome accepted;
    PassOutcome failed;
    failed.status = E_FAIL;
    PassDigest plain;
    PassDigest rejected;
    rejected.corruptedCode = 15;
    PassDigest truncated;
    truncated.truncated = true;
    PassDigest duplicate;
    duplicate.duplicated = true;
    PassDigest held;
    held.moreFragments = true;
    PassDigest lastFragment;
    // Without the more-fragments flag, only the non-zero offset marks a last fragment: 185 units
    // of 8 bytes are 1480 bytes.
    lastFragment.fragmentOffsetUnits = 185;
    PassDigest reassembled;
    reassembled.fragment = PassDigest::Fragment::Reassembled;
    // The offset stays set, so this digest must match both fragments and reassembled, while held
    // matches only the former.
    reassembled.fragmentOffsetUnits = 185;
    PassDigest gre;
    gre.networkAddresses = true;

    struct Case {
        const char *only;
        const PassOutcome &outcome;
        const PassDigest &digest;
        bool selected;
    };
    // The second row pairs a failed outcome with a plain digest: the status alone must select the
    // frame as rejected.
    const Case cases[] = {
        {"rejected", failed, rejected, true},
        {"rejected", failed, plain, true},
        {"rejected", accepted, plain, false},
        {"truncated", accepted, truncated, true},
        {"truncated", accepted, duplicate, false},
        {"duplicate", accepted, duplicate, true},
        {"fragments", accepted, held, true},
        {"fragments", accepted, lastFragment, true},
        {"fragments", accepted, reassembled, true},
        {"fragments", accepted, plain, false},
        {"reassembled", accepted, reassembled, true},
        {"reassembled", accepted, held, false},
        {"gre", accepted, gre, true},
        {"gre", accepted, plain, false},
        {"gre,truncated", accepted, truncated, true},
        {"gre,truncated", accepted, duplicate, false},
    };
    for (const Case &c : cases) {
        std::string error;
        const auto selection = FrameSelection::Parse(c.only, error);
        ASSERT_TRUE(selection.has_value()) << error;
        EXPECT_FALSE(selection->SelectsEverything());
        EXPECT_EQ(selection->Selects(c.outcome, c.digest), c.selected) << c.only;
    }
    // A default-constructed selection, unlike the empty list that Parse refuses, means no filter.
    EXPECT_TRUE(FrameSelection{}.SelectsEverything());
    EXPECT_TRUE(FrameSelection{}.Selects(accepted, plain));
}

} // namespace
