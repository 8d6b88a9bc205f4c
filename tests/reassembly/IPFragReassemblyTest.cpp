// The bookkeeping of one datagram's fragments: when a candidate is
// complete, how it is rebuilt, exact repeats and candidate serials.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "IPFragReassembly.h"
#include "Ipv4Builder.h"

namespace {

using tsp::test::PatternBytes;

// A fragment whose bytes stay alive for the test: offset in bytes.
struct Piece {
    // Not tied to multiples of eight: some tests start a piece at 500 so that a narrow gap
    // remains.
    std::uint32_t offset;
    std::vector<std::uint8_t> bytes;
    // Marks the fragment that fixes the datagram's end, which is its offset plus its declared
    // length. It need not be the last to arrive.
    bool isLast;
    std::int32_t messageNumber = 0;
    // Bytes the header announces; the bytes present when 0.
    std::uint32_t declaredLength = 0;

    // The result points into bytes rather than holding them, so it is valid only while this Piece
    // lives and its vector stays unchanged. The tests therefore keep their pieces in locals that
    // outlast the build.
    FragmentPiece Get() const
    {
        const auto length = static_cast<std::uint32_t>(bytes.size());
        return FragmentPiece{.data = bytes.data(),
                             .length = length,
                             .declaredLength = declaredLength != 0 ? declaredLength : length,
                             .offset = offset,
                             .messageNumber = messageNumber,
                             .isLast = isLast};
    }
};

// One arrival sequence and whether the datagram is complete once all of it has been added. States
// in between are not checked.
struct CoverageCase {
    const char *name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;  // offset, length; the last one is last
    bool complete;
};

TEST(IPFragDatagram, CompleteOnlyWhenEveryPositionIsCovered)
{
    // Completeness is about positions, not byte counts. In "gap behind an overlap" the fragments
    // bring 2800 bytes for a total of 1600 + 800 = 2400, yet 1200 to 1599 is missing. In "enough
    // bytes, all past the start" 3800 bytes arrive for a total of 2000, but 400 to 499 is
    // uncovered. "First fragment covers it all" ends at 1000 + 500 = 1500, although another
    // fragment reaches 3000.
    const CoverageCase cases[] = {
        {"back to back", {{0, 1480}, {1480, 520}}, true},
        {"last fragment alone", {{1480, 520}}, false},
        {"overlap covering all", {{0, 1000}, {496, 1000}, {1000, 1000}}, true},
        {"gap behind an overlap", {{0, 1000}, {200, 1000}, {1600, 800}}, false},
        {"gap at the start", {{8, 1000}, {1008, 1000}}, false},
        {"enough bytes, all past the start", {{500, 3000}, {0, 400}, {1600, 400}}, false},
        {"first fragment covers it all", {{0, 3000}, {1000, 500}}, true},
    };
    for (const CoverageCase &c : cases) {
        IPFragDatagram candidate(0);
        std::vector<Piece> held;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            held.push_back({c.pieces[i].first, PatternBytes(c.pieces[i].second), i + 1 == c.pieces.size()});
        }
        bool complete = false;
        // Each step overwrites the flag, so what remains is the answer to the final addition. It
        // must agree with Complete(), which is asked separately below.
        for (const Piece &p : held) {
            const IPFragDatagram::AddResult result = candidate.TryAdd(p.Get());
            EXPECT_TRUE(result.accepted) << c.name;
            complete = result.complete;
        }
        EXPECT_EQ(complete, c.complete) << c.name;
        EXPECT_EQ(candidate.Complete(), c.complete) << c.name;
    }
}

// Overlapping bytes count once per fragment. The three pieces span 0 to 1000, 496 to 1496 and 1000
// to 2000, so 504 + 496 positions arrive twice: 3000 bytes received for a datagram of 2000. The
// received count alone therefore cannot prove that a datagram is complete.
TEST(IPFragDatagram, ReceivedBytesCountEveryAcceptedFragmentInFull)
{
    IPFragDatagram candidate(0);
    const Piece a{0, PatternBytes(1000), false};
    const Piece b{496, PatternBytes(1000), false};
    const Piece c{1000, PatternBytes(1000), true};
    candidate.TryAdd(a.Get());
    candidate.TryAdd(b.Get());
    candidate.TryAdd(c.Get());
    EXPECT_EQ(candidate.ReceivedBytes(), 3000u);
    EXPECT_EQ(candidate.TotalLength(), 2000u);
}

// A repeat is recognised by offset and length, not by content: the second piece has other bytes
// but is still refused. Eight more bytes at the same offset make a different fragment, which is
// accepted, and the refused one adds nothing to the sum: 800 + 808 = 1608.
TEST(IPFragDatagram, ExactRepeatIsRefusedWhateverItsBytes)
{
    IPFragDatagram candidate(0);
    const Piece a{0, PatternBytes(800, 1), false};
    const Piece again{0, PatternBytes(800, 99), false};
    const Piece longer{0, PatternBytes(808, 1), false};
    EXPECT_TRUE(candidate.TryAdd(a.Get()).accepted);
    EXPECT_FALSE(candidate.TryAdd(again.Get()).accepted);
    EXPECT_TRUE(candidate.TryAdd(longer.Get()).accepted);
    EXPECT_EQ(candidate.Fragments().size(), 2u);
    EXPECT_EQ(candidate.ReceivedBytes(), 1608u);
}

// The end is 1480 + 520 = 2000 by the header, while only 1480 + 300 = 1780 bytes are present.
// Positions 1780 to 1999 have no data, so the last fragment's arrival must not complete the
// datagram.
TEST(IPFragDatagram, TotalLengthComesFromTheDeclaredLengthOfTheLastFragment)
{
    IPFragDatagram candidate(0);
    const Piece first{0, PatternBytes(1480), false};
    // The capture kept 300 of the 520 bytes the header announces.
    Piece cutShort{1480, PatternBytes(300), true};
    cutShort.declaredLength = 520;
    candidate.TryAdd(first.Get());
    EXPECT_FALSE(candidate.TryAdd(cutShort.Get()).complete);
    EXPECT_EQ(candidate.TotalLength(), 2000u);
    EXPECT_EQ(candidate.ReceivedBytes(), 1780u);
}

// Each piece has its own pattern seed, so the output shows which fragment supplied a position. The
// fragments are walked by offset and each one adds only what lies beyond the part already written.
TEST(IPFragDatagram, BuildTakesEachPositionFromTheFirstFragmentInOffsetOrder)
{
    // Arrival order C, B2, A, B1: B1 and B2 share an offset, B2 came first.
    const Piece c{1000, PatternBytes(1000, 30), true, 1};
    const Piece b2{496, PatternBytes(1200, 20), false, 2};
    const Piece a{0, PatternBytes(1000, 10), false, 3};
    const Piece b1{496, PatternBytes(1000, 40), false, 4};
    IPFragDatagram candidate(0);
    // The order of this list is the arrival order, and it decides the tie at 496. With B1 added
    // before B2, the numbers would come out as 3, 4, 2, 1.
    for (const Piece *p : {&c, &b2, &a, &b1}) {
        candidate.TryAdd(p->Get());
    }
    ASSERT_TRUE(candidate.Complete());

    std::vector<std::uint8_t> out(2000, 0);
    std::uint32_t length = 0;
    std::vector<std::int32_t> numbers;
    ASSERT_TRUE(candidate.Build(out.data(), 2000, length, numbers));
    EXPECT_EQ(length, 2000u);
    // Offset order, arrival order between the two fragments at 496.
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{3, 2, 4, 1}));

    std::vector<std::uint8_t> expected(a.bytes.begin(), a.bytes.end());
    // B2 reaches 1696 and wins over B1 there; C gives the rest.
    expected.insert(expected.end(), b2.bytes.begin() + 504, b2.bytes.end());
    expected.insert(expected.end(), c.bytes.begin() + 696, c.bytes.end());
    EXPECT_EQ(out, expected);
}

// The last fragment sets the end at 1200 + 300 = 1500, while the middle one spans 800 to 2400. The
// middle one supplies 1000 to 1499, which are its bytes 200 to 699, and the rest of it is dropped.
TEST(IPFragDatagram, BuildLeavesOutBytesBeyondTheTotalLength)
{
    // A middle fragment reaching past the end the last fragment declares.
    const Piece a{0, PatternBytes(1000, 1), false, 1};
    const Piece beyond{800, PatternBytes(1600, 2), false, 2};
    const Piece last{1200, PatternBytes(300, 3), true, 3};
    IPFragDatagram candidate(0);
    for (const Piece *p : {&a, &beyond, &last}) {
        candidate.TryAdd(p->Get());
    }
    ASSERT_TRUE(candidate.Complete());
    // The buffer is 100 bytes longer than the datagram and prefilled, so a write past position
    // 1499 would show up in the comparison.
    std::vector<std::uint8_t> out(1600, 0xAA);
    std::uint32_t length = 0;
    std::vector<std::int32_t> numbers;
    ASSERT_TRUE(candidate.Build(out.data(), 1600, length, numbers));
    EXPECT_EQ(length, 1500u);
    std::vector<std::uint8_t> expected(a.bytes.begin(), a.bytes.end());
    expected.insert(expected.end(), beyond.bytes.begin() + 200, beyond.bytes.begin() + 700);
    expected.resize(1600, 0xAA);
    EXPECT_EQ(out, expected);
    // The last fragment lies wholly under the middle one and supplies no byte, but it belongs to
    // the datagram and its number is listed.
    EXPECT_EQ(numbers.size(), 3u);
}

// A failed build leaves the buffer, the length and the numbers untouched, whether a fragment is
// missing or the buffer is one byte short. The candidate also stays usable: the final call
// succeeds with the same arguments once 2000 bytes are offered.
TEST(IPFragDatagram, BuildFailsWithoutRoomOrCompleteness)
{
    const Piece a{0, PatternBytes(1000), false};
    const Piece b{1000, PatternBytes(1000), true};
    IPFragDatagram candidate(0);
    candidate.TryAdd(a.Get());
    std::vector<std::uint8_t> out(2000, 0x55);
    // A value no build here could yield, so an assignment on the failure path would be noticed.
    std::uint32_t length = 7;
    std::vector<std::int32_t> numbers;
    EXPECT_FALSE(candidate.Build(out.data(), 2000, length, numbers));
    candidate.TryAdd(b.Get());
    EXPECT_FALSE(candidate.Build(out.data(), 1999, length, numbers));
    EXPECT_EQ(length, 7u);
    EXPECT_TRUE(numbers.empty());
    EXPECT_EQ(out, std::vector<std::uint8_t>(2000, 0x55));
    EXPECT_TRUE(candidate.Build(out.data(), 2000, length, numbers));
}

// The largest datagram of the smallest fragments, in three arrival orders:
// complete exactly at the last fragment, rebuilt byte for byte, with the
// message numbers in offset order.
TEST(IPFragDatagram, EightThousandSmallFragmentsInAnyOrder)
{
    // 8190 fragments of 8 bytes make 65520 bytes, with the last fragment at offset 65512.
    constexpr std::uint32_t kFragments = 8190;
    const std::vector<std::uint8_t> payload = PatternBytes(kFragments * 8, 5);
    std::vector<std::uint32_t> order(kFragments);
    for (std::uint32_t i = 0; i < kFragments; ++i) {
        order[i] = i;
    }
    std::vector<std::uint32_t> shuffled = order;
    std::uint32_t state = 7;
    // A shuffle from the back: each position swaps with one at or before it. The fixed starting
    // state gives the same order on every run. The shift discards the low bits, which repeat after
    // short periods in this kind of generator.
    for (std::uint32_t i = kFragments - 1; i > 0; --i) {
        state = state * 1103515245u + 12345u;
        std::swap(shuffled[i], shuffled[(state >> 8) % (i + 1)]);
    }
    std::vector<std::uint32_t> reversed(order.rbegin(), order.rend());
    for (const auto *arrival : {&order, &reversed, &shuffled}) {
        IPFragDatagram candidate(0);
        for (std::size_t n = 0; n < arrival->size(); ++n) {
            const std::uint32_t i = (*arrival)[n];
            const FragmentPiece piece{.data = payload.data() + i * 8,
                                      .length = 8,
                                      .declaredLength = 8,
                                      .offset = i * 8,
                                      .messageNumber = static_cast<std::int32_t>(i) + 1,
                                      .isLast = i == kFragments - 1};
            const IPFragDatagram::AddResult result = candidate.TryAdd(piece);
            ASSERT_TRUE(result.accepted);
            // No two fragments overlap, so each is needed and completion may be reported only on
            // the final addition.
            ASSERT_EQ(result.complete, n + 1 == arrival->size()) << n;
        }
        std::vector<std::uint8_t> out(payload.size());
        std::uint32_t length = 0;
        std::vector<std::int32_t> numbers;
        ASSERT_TRUE(candidate.Build(out.data(), static_cast<std::uint32_t>(out.size()), length, numbers));
        EXPECT_EQ(length, payload.size());
        EXPECT_EQ(out, payload);
        ASSERT_EQ(numbers.size(), kFragments);
        for (std::uint32_t i = 0; i < kFragments; ++i) {
            ASSERT_EQ(numbers[i], static_cast<std::int32_t>(i) + 1);
        }
    }
}

class IPFragReassemblyTest : public ::testing::Test {
protected:
    // The counter that new candidates take their serial from. The test framework builds a fresh
    // fixture for each test, so it starts at 0 every time.
    std::int32_t serials = 0;
};

// The repeat of A is refused by candidate 0 and therefore opens candidate 1. B would fit both, but
// goes only to the older one and completes it. Building removes that candidate, so the second B
// finds candidate 1 at the front. The numbers {1, 3} and then {2, 4} show that no fragment is
// shared.
TEST_F(IPFragReassemblyTest, RepeatStartsASecondCandidateThatIsBuiltInItsTurn)
{
    IPFragReassembly reassembly;
    const Piece a{0, PatternBytes(800, 1), false, 1};
    const Piece aAgain{0, PatternBytes(800, 2), false, 2};
    const Piece b{800, PatternBytes(200, 3), true, 3};
    const Piece bAgain{800, PatternBytes(200, 4), true, 4};
    EXPECT_FALSE(reassembly.AddFragment(a.Get(), serials));
    EXPECT_FALSE(reassembly.AddFragment(aAgain.Get(), serials));
    ASSERT_EQ(reassembly.Candidates().size(), 2u);
    EXPECT_EQ(reassembly.Candidates()[0].Serial(), 0);
    EXPECT_EQ(reassembly.Candidates()[1].Serial(), 1);

    EXPECT_TRUE(reassembly.AddFragment(b.Get(), serials));
    std::vector<std::uint8_t> out(1000);
    std::uint32_t length = 0;
    std::vector<std::int32_t> numbers;
    ASSERT_TRUE(reassembly.BuildDatagram(out.data(), 1000, length, numbers));
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 800), a.bytes);
    ASSERT_EQ(reassembly.Candidates().size(), 1u);
    EXPECT_EQ(reassembly.Candidates()[0].Serial(), 1);

    EXPECT_TRUE(reassembly.AddFragment(bAgain.Get(), serials));
    // Emptied so that the next comparison sees only the second build's numbers.
    numbers.clear();
    ASSERT_TRUE(reassembly.BuildDatagram(out.data(), 1000, length, numbers));
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{2, 4}));
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 800), aAgain.bytes);
    EXPECT_TRUE(reassembly.Empty());
}

// A complete candidate is removed only by a successful build. With room for 1500 of 2000 bytes the
// call fails and the candidate stays, so the caller can retry with a larger buffer.
TEST_F(IPFragReassemblyTest, CandidateThatDoesNotFitStaysFirstInLine)
{
    IPFragReassembly reassembly;
    const Piece a{0, PatternBytes(1000), false, 1};
    const Piece b{1000, PatternBytes(1000), true, 2};
    reassembly.AddFragment(a.Get(), serials);
    EXPECT_TRUE(reassembly.AddFragment(b.Get(), serials));
    std::vector<std::uint8_t> out(2000);
    std::uint32_t length = 0;
    std::vector<std::int32_t> numbers;
    EXPECT_FALSE(reassembly.BuildDatagram(out.data(), 1500, length, numbers));
    ASSERT_EQ(reassembly.Candidates().size(), 1u);
    EXPECT_TRUE(reassembly.Candidates()[0].Complete());
    EXPECT_TRUE(reassembly.BuildDatagram(out.data(), 2000, length, numbers));
    EXPECT_TRUE(reassembly.Empty());
}

// The buffer is ample, so the refusal comes from the missing last fragment alone, and the
// unfinished candidate is kept.
TEST_F(IPFragReassemblyTest, NothingToBuildWhileNoCandidateIsComplete)
{
    IPFragReassembly reassembly;
    const Piece a{0, PatternBytes(1000), false, 1};
    reassembly.AddFragment(a.Get(), serials);
    std::vector<std::uint8_t> out(2000);
    std::uint32_t length = 0;
    std::vector<std::int32_t> numbers;
    EXPECT_FALSE(reassembly.BuildDatagram(out.data(), 2000, length, numbers));
    EXPECT_EQ(reassembly.Candidates().size(), 1u);
}

// The value handed out is the counter before it advances. After INT_MAX the counter must continue
// at INT_MIN, a step that a plain signed increment would leave undefined.
TEST_F(IPFragReassemblyTest, SerialsWrapFromTheLargestToTheSmallestValue)
{
    std::int32_t counter = INT_MAX;
    EXPECT_EQ(TakeDatagramSerial(counter), INT_MAX);
    EXPECT_EQ(counter, INT_MIN);
    EXPECT_EQ(TakeDatagramSerial(counter), INT_MIN);
    EXPECT_EQ(counter, INT_MIN + 1);

    // Candidates draw from the counter they are given, across the wrap.
    serials = INT_MAX;
    IPFragReassembly reassembly;
    const Piece a{0, PatternBytes(800), false, 1};
    reassembly.AddFragment(a.Get(), serials);
    // Adding the same piece again is an exact repeat, which forces a second candidate and so a
    // second draw from the counter.
    reassembly.AddFragment(a.Get(), serials);
    ASSERT_EQ(reassembly.Candidates().size(), 2u);
    EXPECT_EQ(reassembly.Candidates()[0].Serial(), INT_MAX);
    EXPECT_EQ(reassembly.Candidates()[1].Serial(), INT_MIN);
}

} // namespace
