// The target policies over the Sturges/Novak fragment set: seventeen
// fragments, the last nine overlapping the first eight, with the payload
// each policy rebuilds as Suricata's defragmenter tests publish it
// (bsd-right, which they leave out, as that defragmenter rebuilds it: it
// trims nothing and copies in offset order, so the right wins).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TargetPolicies.h"

namespace {

using namespace tsp::ipdecode;

struct Piece {
    char fill;
    std::uint32_t offset;
    std::uint32_t length;
};

// In arrival order.
constexpr Piece kSturgesNovak[] = {
    {'A', 0, 24},  {'B', 32, 16},  {'C', 48, 24},  {'D', 80, 8},   {'E', 104, 16}, {'F', 120, 24},
    {'G', 144, 16}, {'H', 160, 16}, {'I', 176, 8},  {'J', 8, 32},   {'K', 48, 24},  {'L', 72, 24},
    {'M', 96, 24}, {'N', 128, 8},  {'O', 152, 8},  {'P', 160, 8},  {'Q', 176, 16}};

// One letter for each 8 bytes of the payload.
std::string Expand(const std::string &blocks)
{
    std::string bytes;
    for (const char block : blocks) {
        bytes.append(8, block);
    }
    return bytes;
}

class SturgesNovak : public ::testing::Test {
protected:
    SturgesNovak()
    {
        for (const Piece &piece : kSturgesNovak) {
            storage_.emplace_back(piece.length, static_cast<std::uint8_t>(piece.fill));
        }
        for (std::size_t i = 0; i < std::size(kSturgesNovak); ++i) {
            fragments_.push_back({kSturgesNovak[i].offset, storage_[i]});
        }
    }
    std::vector<std::vector<std::uint8_t>> storage_;
    std::vector<PolicyFragment> fragments_;
};

TEST_F(SturgesNovak, EachPolicyRebuildsItsPublishedPayload)
{
    const struct {
        TargetPolicy policy;
        const char *blocks;
    } cases[] = {
        {TargetPolicy::Bsd, "AAAJJBCCCLLLMMMFFFGGHHIQ"},     {TargetPolicy::BsdRight, "AJJJBBKKKLDLMEEFNFGOPHQQ"},
        {TargetPolicy::Linux, "AAAJJBKKKLLLMMMFFFGGPHQQ"},   {TargetPolicy::First, "AAAJBBCCCLDLMEEFFFGGHHIQ"},
        {TargetPolicy::Last, "AJJJJBKKKLLLMMMFNFGOPHQQ"},    {TargetPolicy::Windows, "AAAJBBCCCLLLMEEFFFGGHHIQ"},
        {TargetPolicy::Solaris, "AAAJBBCCCLLLMMMFFFGGHHIQ"},
    };
    for (const auto &c : cases) {
        const std::vector<std::uint8_t> payload = RebuildAs(c.policy, fragments_, 192);
        EXPECT_EQ(std::string(payload.begin(), payload.end()), Expand(c.blocks)) << PolicyName(c.policy);
    }
}

TEST_F(SturgesNovak, EveryOtherPolicyDiffersFromTheModulesAndNamesComeInOrder)
{
    const PolicySet differing = PoliciesDiffering(fragments_, 192);
    EXPECT_EQ(PolicyNames(differing), "bsd-right, linux, first, last, windows, solaris");
    // Without the overlapping nine, every policy agrees.
    EXPECT_EQ(PoliciesDiffering(std::span(fragments_).first(9), 192), 0);
}

TEST(TargetPolicies, EqualBytesAtAnOverlapDifferNowhere)
{
    const std::vector<std::uint8_t> whole(64, 7);
    const std::vector<PolicyFragment> fragments = {{0, std::span(whole).first(40)}, {16, std::span(whole).first(48)}};
    EXPECT_EQ(PoliciesDiffering(fragments, 64), 0);
    // One byte changed in the overlap: first and the rest that keep the
    // earlier fragment agree with bsd; the later-favouring ones do not.
    std::vector<std::uint8_t> later(48, 7);
    later[4] = 9;
    const std::vector<PolicyFragment> changed = {{0, std::span(whole).first(40)}, {16, later}};
    EXPECT_EQ(PolicyNames(PoliciesDiffering(changed, 64)), "bsd-right, last");
}

} // namespace
