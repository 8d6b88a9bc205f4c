// ipdecode's record of the fragments the module holds: overlap and
// conflict marks, the module's candidate rule for repeats, datagrams too
// large to rebuild, what is left pending, and that a delivered datagram
// leaves nothing behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "FragmentTracker.h"
#include "TargetPolicies.h"

namespace {

using namespace tsp::ipdecode;

const FragmentKey kKey{0xC0000201, 0xC0000202, 0x16, 17};

std::vector<std::uint8_t> Bytes(std::uint32_t count, std::uint8_t seed = 0)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i);
    }
    return bytes;
}

// Fragments cut from one datagram's payload, so that overlaps repeat its
// bytes unless a test changes them.
class Datagram {
public:
    explicit Datagram(std::uint32_t size) : payload_(Bytes(size, 11)) {}

    FragmentFinding Add(std::uint32_t offset, std::uint32_t length, bool last, std::int32_t frame,
                        std::uint32_t room = 65535 - 34)
    {
        return tracker.Add(Arrival(offset, length, last, frame, room));
    }

    FragmentArrival Arrival(std::uint32_t offset, std::uint32_t length, bool last, std::int32_t frame,
                            std::uint32_t room = 65535 - 34) const
    {
        FragmentArrival a;
        a.key = kKey;
        a.offset = offset;
        a.payload = std::span<const std::uint8_t>(payload_).subspan(offset, length);
        a.declaredLength = length;
        a.last = last;
        a.frame = frame;
        a.room = room;
        return a;
    }

    std::vector<std::uint8_t> &Payload() { return payload_; }

    FragmentTracker tracker;

private:
    std::vector<std::uint8_t> payload_;
};

TEST(FragmentTracker, InOrderFragmentsNeitherOverlapNorConflict)
{
    Datagram d(3000);
    for (const auto &[offset, length, last, frame] :
         std::vector<std::tuple<std::uint32_t, std::uint32_t, bool, std::int32_t>>{
             {0, 1480, false, 1}, {1480, 1480, false, 2}, {2960, 40, true, 3}}) {
        const FragmentFinding f = d.Add(offset, length, last, frame);
        EXPECT_FALSE(f.overlap) << frame;
        EXPECT_EQ(f.buildDue, frame == 3);
    }
    EXPECT_EQ(d.tracker.HeldBytes(), 3000u);
    EXPECT_EQ(d.tracker.Delivered(kKey, std::vector<std::int32_t>{1, 2, 3}).overlapping, 0);
    // Nothing of a delivered datagram stays.
    EXPECT_EQ(d.tracker.Keys(), 0u);
    EXPECT_EQ(d.tracker.HeldBytes(), 0u);
    EXPECT_EQ(d.tracker.HeldFragments(), 0u);
}

TEST(FragmentTracker, OverlapShapes)
{
    struct Case {
        const char *shape;
        std::uint32_t laterOffset;
        std::uint32_t laterLength;
        bool overlap;
    };
    // An earlier fragment holds bytes 496-1495.
    const Case cases[] = {
        {"starts inside, ends after", 1000, 1000, true},
        {"starts before, ends inside", 0, 504, true},
        {"wholly inside (teardrop)", 504, 24, true},
        {"covers it whole", 0, 2000, true},
        {"ends right where it starts", 0, 496, false},
        {"starts right where it ends", 1496, 504, false},
        {"no bytes", 1000, 0, false},
    };
    for (const Case &c : cases) {
        Datagram d(2000);
        d.Add(496, 1000, false, 1);
        const FragmentFinding f = d.Add(c.laterOffset, c.laterLength, false, 2);
        EXPECT_EQ(f.overlap, c.overlap) << c.shape;
        EXPECT_FALSE(f.conflicting) << c.shape;
    }
}

TEST(FragmentTracker, ConflictingBytesAnywhereInTheOverlap)
{
    for (const std::uint32_t changed : {504u, 1000u, 1495u}) {
        Datagram d(2000);
        d.Add(496, 1000, false, 1);
        d.Payload()[changed] ^= 0xFF;
        const FragmentFinding f = d.Add(0, 2000, true, 2);
        EXPECT_TRUE(f.overlap);
        EXPECT_TRUE(f.conflicting) << changed;
    }
    // A byte changed outside the overlap is no conflict.
    Datagram d(2000);
    d.Add(496, 1000, false, 1);
    d.Payload()[1800] ^= 0xFF;
    EXPECT_FALSE(d.Add(1000, 1000, true, 2).conflicting);

    // A rebuilt datagram counts its overlapping and conflicting fragments.
    Datagram rebuilt(2000);
    rebuilt.Add(0, 1000, false, 1);
    rebuilt.Payload()[900] ^= 0xFF;
    rebuilt.Add(496, 1000, false, 2);
    rebuilt.Add(1000, 1000, true, 3);
    const FragmentTracker::Overlaps overlaps = rebuilt.tracker.Delivered(kKey, std::vector<std::int32_t>{1, 2, 3});
    EXPECT_EQ(overlaps.overlapping, 2);
    EXPECT_EQ(overlaps.conflicting, 1);
}

TEST(FragmentTracker, LaterOverlapsCompareWithTheFirstCopy)
{
    // Three fragments over the same bytes: the third differs from the
    // second only where the second differed from the first.
    Datagram d(100);
    d.Add(0, 64, false, 1);
    d.Payload()[10] ^= 0xFF;
    EXPECT_TRUE(d.Add(0, 64, false, 2).conflicting);
    d.Payload()[10] ^= 0xFF;
    EXPECT_FALSE(d.Add(8, 56, false, 3).conflicting);
    // Gaps between held bytes are kept too: bytes 64-99 arrive once.
    EXPECT_FALSE(d.Add(0, 100, true, 4).conflicting);
    EXPECT_EQ(d.tracker.HeldBytes(), 100u);
}

TEST(FragmentTracker, ARepeatStartsASecondCandidateAsTheModuleDoes)
{
    Datagram d(1600);
    d.Add(0, 1480, false, 25);
    const FragmentFinding repeat = d.Add(0, 1480, false, 26);
    EXPECT_TRUE(repeat.overlap);
    EXPECT_FALSE(repeat.conflicting);
    const FragmentFinding last = d.Add(1480, 120, true, 27);
    EXPECT_TRUE(last.buildDue);
    EXPECT_EQ(last.buildBytes, 1600u);
    EXPECT_FALSE(last.buildTooLarge);
    EXPECT_EQ(d.tracker.Delivered(kKey, std::vector<std::int32_t>{25, 27}).overlapping, 0);
    // The repeat is still pending, alone, waiting for its last fragment.
    const std::vector<PendingDatagram> pending = d.tracker.Pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].frames, std::vector<std::int32_t>{26});
    EXPECT_EQ(pending[0].coveredBytes, 1480u);
    EXPECT_EQ(pending[0].totalBytes, 0u);
    EXPECT_FALSE(pending[0].complete);
    // Its last fragment again completes it; the bytes frame 27 brought left
    // with the datagram delivered, so that it overlaps nothing held.
    const FragmentFinding again = d.Add(1480, 120, true, 28);
    EXPECT_TRUE(again.buildDue);
    EXPECT_FALSE(again.overlap);
    EXPECT_EQ(d.tracker.Delivered(kKey, std::vector<std::int32_t>{26, 28}).overlapping, 1);
    EXPECT_EQ(d.tracker.Keys(), 0u);
}

TEST(FragmentTracker, CompleteOnceEveryByteIsCovered)
{
    // 0-999 and 496-1495 and a last 1000-1999: complete with the third,
    // rebuilt to the 2000 bytes the last declares; two of its fragments
    // overlapped earlier ones.
    Datagram d(2000);
    EXPECT_FALSE(d.Add(0, 1000, false, 22).buildDue);
    EXPECT_FALSE(d.Add(496, 1000, false, 23).buildDue);
    const FragmentFinding last = d.Add(1000, 1000, true, 24);
    EXPECT_TRUE(last.buildDue);
    EXPECT_EQ(last.buildBytes, 2000u);
    const FragmentTracker::Overlaps overlaps = d.tracker.Delivered(kKey, std::vector<std::int32_t>{22, 23, 24});
    EXPECT_TRUE(overlaps.found);
    EXPECT_EQ(overlaps.overlapping, 2);
    EXPECT_EQ(overlaps.conflicting, 0);
}

TEST(FragmentTracker, EnoughBytesWithAGapAreNotComplete)
{
    // 2400 bytes received of 2000, but 1496-1599 never came.
    Datagram d(2000);
    d.Add(0, 1000, false, 1);
    d.Add(496, 1000, false, 2);
    EXPECT_FALSE(d.Add(1600, 400, true, 3).buildDue);
    EXPECT_TRUE(d.Add(1496, 104, false, 4).buildDue);

    // A last fragment the capture cut short declares more than it brings.
    Datagram cut(1600);
    cut.Add(0, 1480, false, 1);
    FragmentArrival tail = cut.Arrival(1480, 60, true, 2);
    tail.declaredLength = 120;
    EXPECT_FALSE(cut.tracker.Add(tail).buildDue);
    const std::vector<PendingDatagram> pending = cut.tracker.Pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].coveredBytes, 1540u);
    EXPECT_EQ(pending[0].totalBytes, 1600u);
}

TEST(FragmentTracker, TooLargeBehindTheHeadersStaysCompleteAndIsMarkedOnce)
{
    Datagram d(3000);
    d.Add(0, 1480, false, 1, 2000);
    const FragmentFinding last = d.Add(1480, 1520, true, 2, 2000);
    EXPECT_TRUE(last.buildDue);
    EXPECT_TRUE(last.buildTooLarge);
    EXPECT_EQ(last.buildBytes, 3000u);
    std::vector<std::int32_t> frames;
    EXPECT_TRUE(d.tracker.MarkTooLarge(kKey, frames));
    EXPECT_EQ(frames, (std::vector<std::int32_t>{1, 2}));
    EXPECT_FALSE(d.tracker.MarkTooLarge(kKey, frames));
    // A later fragment of the key meets that candidate first, as in the module.
    const FragmentFinding later = d.Add(8, 8, false, 3, 2000);
    EXPECT_TRUE(later.buildDue);
    EXPECT_TRUE(later.buildTooLarge);
    EXPECT_EQ(later.buildBytes, 3000u);
    const std::vector<PendingDatagram> pending = d.tracker.Pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(pending[0].complete);
    EXPECT_EQ(pending[0].totalBytes, 3000u);
    EXPECT_EQ(pending[0].coveredBytes, 3000u);
}

TEST(FragmentTracker, DeliveryOfFramesIpdecodeDoesNotHoldChangesNothing)
{
    Datagram d(3000);
    d.Add(0, 1480, false, 1);
    EXPECT_FALSE(d.tracker.Delivered(kKey, std::vector<std::int32_t>{1, 2}).found);
    FragmentKey other = kKey;
    other.identification = 0x17;
    EXPECT_FALSE(d.tracker.Delivered(other, std::vector<std::int32_t>{1}).found);
    EXPECT_EQ(d.tracker.HeldFragments(), 1u);
}

TEST(FragmentTracker, KeysAreKeptApartByEveryField)
{
    Datagram d(100);
    FragmentArrival a = d.Arrival(0, 64, false, 1);
    d.tracker.Add(a);
    for (int field = 0; field < 4; ++field) {
        FragmentArrival b = a;
        b.frame = 2 + field;
        switch (field) {
        case 0: b.key.source ^= 1; break;
        case 1: b.key.destination ^= 1; break;
        case 2: b.key.identification ^= 1; break;
        case 3: b.key.protocol ^= 1; break;
        }
        EXPECT_FALSE(d.tracker.Add(b).overlap) << field;
    }
    EXPECT_EQ(d.tracker.Keys(), 5u);
}

TEST(FragmentTracker, PendingCoverageCountsDistinctBytes)
{
    Datagram d(4000);
    d.Add(0, 1000, false, 1);
    d.Add(496, 1000, false, 2);
    d.Add(3000, 1000, true, 3);
    const std::vector<PendingDatagram> pending = d.tracker.Pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].coveredBytes, 2496u);
    EXPECT_EQ(pending[0].totalBytes, 4000u);
    EXPECT_EQ(pending[0].frames, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_FALSE(pending[0].complete);
}

} // namespace

namespace {

TEST(FragmentTracker, IncompleteDatagramsByFirstFrameUpToALimit)
{
    FragmentTracker tracker;
    const std::vector<std::uint8_t> bytes = Bytes(64);
    // Keys whose first frames come in no order; one of them complete.
    for (const std::int32_t frame : {40, 10, 30, 20}) {
        FragmentArrival a;
        a.key = kKey;
        a.key.identification = static_cast<std::uint16_t>(frame);
        a.payload = bytes;
        a.declaredLength = 64;
        a.last = frame == 30;
        a.frame = frame;
        a.room = 65000;
        tracker.Add(a);
    }
    std::vector<std::int32_t> seen;
    const auto visit = [&](const PendingDatagram &d) { seen.push_back(d.frames.front()); };
    EXPECT_EQ(tracker.VisitIncomplete(2, visit), 3u);
    EXPECT_EQ(seen, (std::vector<std::int32_t>{10, 20}));
    seen.clear();
    EXPECT_EQ(tracker.VisitIncomplete(SIZE_MAX, visit), 3u);
    EXPECT_EQ(seen, (std::vector<std::int32_t>{10, 20, 40}));
}

} // namespace

namespace {

TEST(FragmentTracker, ANewKeyStartsCleanAfterOthersWereDelivered)
{
    // Records of delivered keys are reused: nothing of them may show.
    Datagram d(3000);
    for (std::uint16_t id = 1; id <= 100; ++id) {
        FragmentArrival first = d.Arrival(0, 1480, false, 2 * id);
        FragmentArrival last = d.Arrival(1480, 1520, true, 2 * id + 1);
        first.key.identification = last.key.identification = id;
        EXPECT_FALSE(d.tracker.Add(first).overlap) << id;
        const FragmentFinding done = d.tracker.Add(last);
        EXPECT_FALSE(done.overlap) << id;
        EXPECT_TRUE(done.buildDue) << id;
        EXPECT_TRUE(d.tracker.Delivered(first.key, std::vector<std::int32_t>{2 * id, 2 * id + 1}).found) << id;
        EXPECT_EQ(d.tracker.HeldBytes(), 0u);
        EXPECT_EQ(d.tracker.Keys(), 0u);
    }
    // A first fragment alone is pending, with only its own bytes.
    d.Add(0, 1480, false, 500);
    EXPECT_EQ(d.tracker.HeldBytes(), 1480u);
    EXPECT_EQ(d.tracker.Pending().size(), 1u);
}

} // namespace

namespace {

// Random fragments of a few keys, delivered whenever complete: what the
// record says about each stays within what it was given (and, under the
// sanitizers, no byte outside a buffer is touched).
// What is held for the datagrams still pending: every candidate, a repeat's
// and one too large to rebuild among them, with the payload the module and
// this record copy; nothing once they are delivered.
TEST(FragmentTracker, HeldCountsEveryCandidateAndTheMemoryBehindIt)
{
    Datagram d(3000);
    EXPECT_EQ(d.tracker.Held().datagrams, 0u);
    EXPECT_EQ(d.tracker.Held().bytes, 0u);
    d.Add(0, 1480, false, 1);
    const HeldDatagrams one = d.tracker.Held();
    EXPECT_EQ(one.datagrams, 1u);
    // The module's copy of the payload and this record's.
    EXPECT_GT(one.bytes, 2 * 1480u);
    // A repeat: a second candidate, whose payload only the module copies again.
    d.Add(0, 1480, false, 2);
    const HeldDatagrams two = d.tracker.Held();
    EXPECT_EQ(two.datagrams, 2u);
    EXPECT_GT(two.bytes - one.bytes, 1480u);
    EXPECT_LT(two.bytes - one.bytes, one.bytes - 1480);
    // The first complete but too large to rebuild: still held.
    EXPECT_TRUE(d.Add(1480, 1520, true, 3, 2000).buildTooLarge);
    EXPECT_EQ(d.tracker.Held().datagrams, 2u);
    EXPECT_GT(d.tracker.Held().bytes, two.bytes);
    d.Add(1480, 1520, true, 4);
    EXPECT_TRUE(d.tracker.Delivered(kKey, std::vector<std::int32_t>{1, 3}).found);
    EXPECT_TRUE(d.tracker.Delivered(kKey, std::vector<std::int32_t>{2, 4}).found);
    EXPECT_EQ(d.tracker.Held().datagrams, 0u);
    EXPECT_EQ(d.tracker.Held().bytes, 0u);
}

// Shards hold disjoint keys: what they hold adds up to what one record
// of every key holds, so that summed statistics are the whole run's.
TEST(FragmentTracker, HeldOverDisjointKeysAddsUp)
{
    const std::vector<std::uint8_t> payload = Bytes(4000);
    FragmentTracker whole;
    FragmentTracker shards[2];
    for (std::int32_t frame = 1; frame <= 60; ++frame) {
        FragmentArrival a;
        a.key = kKey;
        // Four keys, each given three pieces five times over.
        a.key.identification = static_cast<std::uint16_t>(frame % 4);
        const auto piece = static_cast<std::uint32_t>(frame / 4 % 3);
        a.offset = piece * 800;
        a.payload = std::span<const std::uint8_t>(payload).subspan(0, 100 + 37 * piece);
        a.declaredLength = static_cast<std::uint32_t>(a.payload.size());
        a.frame = frame;
        a.room = 65000;
        whole.Add(a);
        shards[a.key.identification % 2].Add(a);
    }
    const HeldDatagrams all = whole.Held();
    EXPECT_EQ(all.datagrams, 4u * 5);  // the repeats' candidates
    EXPECT_EQ(shards[0].Held().datagrams + shards[1].Held().datagrams, all.datagrams);
    EXPECT_EQ(shards[0].Held().bytes + shards[1].Held().bytes, all.bytes);
}

TEST(FragmentTracker, RandomFragmentsKeepTheRecordConsistent)
{
    std::mt19937 random(20240917);
    const std::vector<std::uint8_t> payload = Bytes(70000);
    FragmentTracker tracker;
    std::uint64_t given = 0;
    for (std::int32_t frame = 1; frame <= 20000; ++frame) {
        FragmentArrival a;
        a.key = kKey;
        a.key.identification = static_cast<std::uint16_t>(random() % 8);
        a.offset = static_cast<std::uint32_t>(random() % 8192) * 8;
        const std::uint32_t length = static_cast<std::uint32_t>(random() % 3000);
        a.payload = std::span<const std::uint8_t>(payload).subspan(random() % 100, length);
        a.declaredLength = length + static_cast<std::uint32_t>(random() % 2) * 8;
        a.last = random() % 4 == 0;
        a.frame = frame;
        a.room = static_cast<std::uint32_t>(random() % 65536);
        given += length;
        const FragmentFinding f = tracker.Add(a);
        EXPECT_TRUE(!f.conflicting || f.overlap);
        if (f.buildDue && !f.buildTooLarge) {
            for (const PendingDatagram &d : tracker.Pending()) {
                if (d.key == a.key && d.complete) {
                    EXPECT_TRUE(tracker.Delivered(a.key, d.frames).found);
                    break;
                }
            }
        }
    }
    EXPECT_LE(tracker.HeldBytes(), given);
    EXPECT_EQ(tracker.Held().datagrams, tracker.Pending().size());
    for (const PendingDatagram &d : tracker.Pending()) {
        EXPECT_FALSE(d.frames.empty());
        if (d.complete) {
            EXPECT_GE(d.coveredBytes, d.totalBytes);
        }
    }
}

} // namespace

namespace {

// One key flooded with tens of thousands of distinct, overlapping
// fragments in shuffled order, some with changed bytes, then a share of
// them again: every mark, and the candidates the repeats start, agree with
// a plain byte-by-byte model. (Under the sanitizers this also runs the
// record's ordered insert and repeat count many thousand times per key.)
TEST(FragmentTracker, ManyFragmentsOfOneKeyAgreeWithAByteModel)
{
    struct Shape {
        std::uint32_t offset;
        std::uint32_t length;
    };
    std::vector<Shape> shapes;
    for (std::uint32_t i = 0; i < 8192; ++i) {
        for (const std::uint32_t length : {8u, 16u, 24u, 40u}) {
            shapes.push_back({i * 8, length});
        }
    }
    std::mt19937 random(7);
    std::shuffle(shapes.begin(), shapes.end(), random);
    // Some are sent a second time, which starts a second candidate.
    for (std::size_t i = 0; i < 3000; ++i) {
        shapes.push_back(shapes[random() % shapes.size()]);
    }

    const std::vector<std::uint8_t> original = Bytes(8192 * 8 + 40, 3);
    std::vector<int> first(original.size(), -1);  // the byte first held, or -1
    std::vector<std::set<std::pair<std::uint32_t, std::uint32_t>>> modelCandidates;
    std::vector<std::vector<std::int32_t>> modelFrames;
    FragmentTracker tracker;
    std::int32_t frame = 0;
    for (const Shape &shape : shapes) {
        std::vector<std::uint8_t> payload(original.begin() + shape.offset,
                                          original.begin() + shape.offset + shape.length);
        if (random() % 16 == 0) {
            payload[random() % payload.size()] ^= 0x5A;
        }
        bool overlap = false;
        bool conflicting = false;
        for (std::uint32_t i = 0; i < shape.length; ++i) {
            int &held = first[shape.offset + i];
            if (held >= 0) {
                overlap = true;
                conflicting = conflicting || held != payload[i];
            } else {
                held = payload[i];
            }
        }
        std::size_t joins = 0;
        while (joins < modelCandidates.size() && modelCandidates[joins].count({shape.offset, shape.length}) != 0) {
            ++joins;
        }
        if (joins == modelCandidates.size()) {
            modelCandidates.emplace_back();
            modelFrames.emplace_back();
        }
        modelCandidates[joins].emplace(shape.offset, shape.length);
        modelFrames[joins].push_back(++frame);

        FragmentArrival a;
        a.key = kKey;
        a.offset = shape.offset;
        a.payload = payload;
        a.declaredLength = shape.length;
        a.frame = frame;
        a.room = 65000;
        const FragmentFinding f = tracker.Add(a);
        ASSERT_EQ(f.overlap, overlap) << frame;
        ASSERT_EQ(f.conflicting, conflicting) << frame;
        ASSERT_FALSE(f.buildDue) << frame;
    }
    EXPECT_EQ(tracker.HeldFragments(), shapes.size());
    EXPECT_EQ(tracker.HeldBytes(), static_cast<std::uint64_t>(std::count_if(first.begin(), first.end(),
                                                                            [](int b) { return b >= 0; })));
    const std::vector<PendingDatagram> pending = tracker.Pending();
    ASSERT_EQ(pending.size(), modelFrames.size());
    for (std::size_t i = 0; i < pending.size(); ++i) {
        EXPECT_EQ(pending[i].frames, modelFrames[i]) << i;
    }
}

} // namespace

namespace {

// Thousands of copies of a first fragment each start a candidate; the
// copies of the last that follow complete them one by one, first to last,
// and each is delivered with the frames and marks of its own two: the copy
// of the first overlaps the copies still held, the copy of the last
// nothing (the bytes of the last left with the datagram delivered before).
TEST(FragmentTracker, ThousandsOfRepeatsAreDeliveredInCreationOrder)
{
    constexpr std::int32_t kCopies = 5000;
    Datagram d(16);
    for (std::int32_t i = 1; i <= kCopies; ++i) {
        EXPECT_EQ(d.Add(0, 8, false, i).overlap, i > 1);
    }
    for (std::int32_t i = 1; i <= kCopies; ++i) {
        const std::int32_t frame = kCopies + i;
        const FragmentFinding last = d.Add(8, 8, true, frame);
        ASSERT_TRUE(last.buildDue) << i;
        ASSERT_EQ(last.buildBytes, 16u) << i;
        if (i % 1000 == 1) {
            ASSERT_EQ(d.tracker.Pending().size(), static_cast<std::size_t>(kCopies - i + 1)) << i;
        }
        const FragmentTracker::Overlaps overlaps = d.tracker.Delivered(kKey, std::vector<std::int32_t>{i, frame});
        ASSERT_TRUE(overlaps.found) << i;
        EXPECT_EQ(overlaps.overlapping, i > 1 ? 1 : 0) << i;
        EXPECT_EQ(d.tracker.HeldFragments(), static_cast<std::uint64_t>(kCopies - i)) << i;
    }
    EXPECT_EQ(d.tracker.Keys(), 0u);
    EXPECT_EQ(d.tracker.HeldBytes(), 0u);
}

} // namespace

namespace {

// A fragment of kKey with its own bytes: fill repeated.
FragmentArrival Filled(std::uint32_t offset, std::uint32_t length, bool last, std::int32_t frame,
                       std::vector<std::uint8_t> &storage, std::uint8_t fill)
{
    storage.assign(length, fill);
    FragmentArrival a;
    a.key = kKey;
    a.offset = offset;
    a.payload = storage;
    a.declaredLength = length;
    a.last = last;
    a.frame = frame;
    a.room = 1000;
    return a;
}

// A conflicting overlap keeps the later fragment's own bytes: the rebuild
// of a datagram too large for the module follows the module's rule (the
// lower offset wins), and the delivery names the policies that differ.
TEST(FragmentTracker, ConflictingBytesAreKeptForRebuildsAndPolicies)
{
    FragmentTracker tracker;
    std::vector<std::uint8_t> a, b, c;
    tracker.Add(Filled(0, 16, false, 1, a, 'a'));
    EXPECT_TRUE(tracker.Add(Filled(8, 16, false, 2, b, 'b')).conflicting);
    const FragmentFinding last = tracker.Add(Filled(24, 8, true, 3, c, 'c'));
    ASSERT_TRUE(last.buildDue);
    std::vector<std::uint8_t> payload;
    ASSERT_TRUE(tracker.RebuildFirstComplete(kKey, payload));
    EXPECT_EQ(std::string(payload.begin(), payload.end()), std::string(16, 'a') + std::string(8, 'b') + "cccccccc");
    const FragmentTracker::Overlaps overlaps = tracker.Delivered(kKey, std::vector<std::int32_t>{1, 2, 3});
    EXPECT_EQ(PolicyNames(overlaps.otherPolicies), "bsd-right, last");
    EXPECT_EQ(overlaps.leftover.frame, 0);
}

// A repeat with other bytes waits as a second candidate. Once the first is
// delivered, its bytes leave the record: a third copy that agrees with the
// second overlaps it without conflict, and is not compared with the
// delivered one.
TEST(FragmentTracker, DeliveredBytesLeaveTheRecordAndTheHeldOnesRemain)
{
    FragmentTracker tracker;
    std::vector<std::uint8_t> x, y, last, again;
    tracker.Add(Filled(0, 8, false, 1, x, 'x'));
    EXPECT_TRUE(tracker.Add(Filled(0, 8, false, 2, y, 'y')).conflicting);
    ASSERT_TRUE(tracker.Add(Filled(8, 8, true, 3, last, 'z')).buildDue);
    tracker.Delivered(kKey, std::vector<std::int32_t>{1, 3});
    EXPECT_EQ(tracker.HeldBytes(), 8u);
    const FragmentFinding third = tracker.Add(Filled(0, 8, false, 4, again, 'y'));
    EXPECT_TRUE(third.overlap);
    EXPECT_FALSE(third.conflicting);
    // Nor does the last fragment once more overlap the delivered one's.
    EXPECT_FALSE(tracker.Add(Filled(8, 8, true, 5, last, 'z')).overlap);
}

} // namespace
