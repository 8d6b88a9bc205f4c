// The digest ipdecode fills as the module reports each attribute must be
// the one a walk over the recorded attributes gives, in both passes, and
// must not depend on whether the attributes are recorded at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AttributeCatalog.h"
#include "CaptureReader.h"
#include "DecoderDriver.h"
#include "DigestingSink.h"
#include "LinkLayer.h"
#include "LoadedModule.h"
#include "PassDigest.h"

namespace {

using tsp::ipdecode::DigestScope;
using tsp::ipdecode::PassDigest;

struct Digests {
    std::vector<PassDigest> live;
    std::vector<PassDigest> walked;  // PassDigest::Read over the recorded attributes
};

// Decodes every IPv4 frame of a sample, twice each when redecoding (which
// needs the recording sink).
template <bool kRecords>
Digests DecodeSample(const std::string &sample, bool redecode, DigestScope scope = DigestScope::Everything)
{
    tsp::ipdecode::AttributeCatalog catalog;
    PassDigest digest;
    tsp::ipdecode::DigestingSink<kRecords> sink(digest);
    tsl::local::DecoderDriver driver(tsp::test::ModulePath(), tsl::local::DriverSetup{.attributes = &sink});
    EXPECT_TRUE(driver.Ok()) << driver.Error();
    catalog.Build(driver.Resolver());
    sink.Learn(catalog, scope);
    if constexpr (kRecords) {
        sink.RecordInto(&driver.Session().sink);
    }
    tsp::capture::CaptureReader reader;
    EXPECT_TRUE(reader.Open(std::string(TSP_SOURCE_DIR) + "/samples/" + sample)) << reader.Error();
    Digests out;
    tsp::capture::CapturedFrame frame;
    while (reader.Next(frame) == tsp::capture::CaptureReader::ReadOutcome::Frame) {
        const tsp::capture::Ipv4Location location =
            tsp::capture::LocateIpv4(reader.LinkType(), frame.data, frame.capturedLength);
        if (location.cause != tsp::capture::SkipCause::None) {
            continue;
        }
        const tsl::local::PassSettings settings{.stamp = static_cast<std::int64_t>(frame.number)};
        for (int pass = 0; pass < (redecode ? 2 : 1); ++pass) {
            digest.Begin();
            if (pass == 0) {
                driver.Decode(static_cast<std::int32_t>(frame.number), frame.Bytes(), location.offset, settings);
            } else {
                driver.Redecode(settings);
            }
            out.live.push_back(digest);
            PassDigest walked;
            walked.Read(catalog, driver.Session().sink.Records());
            out.walked.push_back(walked);
        }
    }
    return out;
}

class DigestingSinkTest : public ::testing::TestWithParam<const char *> {};

TEST_P(DigestingSinkTest, TheDigestOnArrivalIsTheWalkOverTheRecords)
{
    const Digests digests = DecodeSample<true>(GetParam(), true);
    ASSERT_FALSE(digests.live.empty());
    bool sawReassembly = false;
    for (std::size_t i = 0; i < digests.live.size(); ++i) {
        EXPECT_EQ(digests.live[i], digests.walked[i]) << "pass " << i;
        sawReassembly |= digests.live[i].fragment == PassDigest::Fragment::Reassembled;
    }
    EXPECT_TRUE(sawReassembly) << "each sample rebuilds a datagram";
}

TEST_P(DigestingSinkTest, TheDigestIsTheSameWhenNothingIsRecorded)
{
    const Digests recorded = DecodeSample<true>(GetParam(), false);
    const Digests unrecorded = DecodeSample<false>(GetParam(), false);
    EXPECT_EQ(recorded.live, unrecorded.live);
    for (const PassDigest &walked : unrecorded.walked) {
        EXPECT_EQ(walked, PassDigest{}) << "nothing was recorded, so the walk finds nothing";
    }
}

// What the statistics, --only and the analysis read of a digest; the rest
// as Begin leaves it.
PassDigest StatisticsPart(const PassDigest &whole)
{
    PassDigest part;
    part.truncated = whole.truncated;
    part.corruptedCode = whole.corruptedCode;
    part.duplicated = whole.duplicated;
    part.moreFragments = whole.moreFragments;
    part.fragmentOffsetUnits = whole.fragmentOffsetUnits;
    part.fragment = whole.fragment;
    part.fragmentFrames = whole.fragmentFrames;
    part.networkAddresses = whole.networkAddresses;
    // A GRE payload's network source comes with its address.
    part.hasAddresses = whole.networkAddresses;
    part.source = whole.networkAddresses ? whole.source : 0;
    return part;
}

TEST_P(DigestingSinkTest, TheStatisticsScopeTakesTheStatisticsPartAlone)
{
    const Digests whole = DecodeSample<false>(GetParam(), false);
    const Digests part = DecodeSample<false>(GetParam(), false, DigestScope::Statistics);
    ASSERT_EQ(part.live.size(), whole.live.size());
    bool sawOtherRoles = false;
    for (std::size_t i = 0; i < whole.live.size(); ++i) {
        EXPECT_EQ(part.live[i], StatisticsPart(whole.live[i])) << "pass " << i;
        sawOtherRoles |= whole.live[i].protocol >= 0 && part.live[i].protocol < 0;
    }
    EXPECT_TRUE(sawOtherRoles) << "the header's protocol is left out";
}

// The report's scope adds what the report counts beside the statistics:
// the histograms' total lengths and fragment counts.
TEST_P(DigestingSinkTest, TheReportScopeTakesTheLengthsBesideTheStatisticsPart)
{
    const Digests whole = DecodeSample<false>(GetParam(), false);
    const Digests part = DecodeSample<false>(GetParam(), false, DigestScope::Report);
    ASSERT_EQ(part.live.size(), whole.live.size());
    bool sawLengths = false;
    for (std::size_t i = 0; i < whole.live.size(); ++i) {
        PassDigest expected = StatisticsPart(whole.live[i]);
        expected.totalLength = whole.live[i].totalLength;
        expected.fragmentCount = whole.live[i].fragmentCount;
        EXPECT_EQ(part.live[i], expected) << "pass " << i;
        sawLengths |= whole.live[i].totalLength >= 0;
    }
    EXPECT_TRUE(sawLengths);
}

TEST_P(DigestingSinkTest, TheStatisticsScopeRecordsEveryAttributeAllTheSame)
{
    const Digests whole = DecodeSample<true>(GetParam(), true);
    const Digests part = DecodeSample<true>(GetParam(), true, DigestScope::Statistics);
    EXPECT_EQ(part.walked, whole.walked) << "the records are the module's calls, whatever the digest takes";
}

INSTANTIATE_TEST_SUITE_P(Samples, DigestingSinkTest,
                         ::testing::Values("frag-mixed.pcap", "corner-cases.pcapng", "linktypes/sll.pcap"));

} // namespace
