#include "Statistics.h"

#include <bit>
#include <cstdio>

namespace tsp::ipdecode {

namespace {

constexpr int kLabelWidth = 44;
constexpr int kValueWidth = 12;

void Row(OutputBuffer &out, std::string_view label, std::uint64_t count)
{
    out.Column(label, kLabelWidth).Padded(count, kValueWidth).Put('\n');
}

void Row(OutputBuffer &out, std::string_view label, std::string_view value)
{
    out.Column(label, kLabelWidth);
    if (static_cast<int>(value.size()) < kValueWidth) {
        out.Column("", kValueWidth - static_cast<int>(value.size()));
    }
    out.Put(value).Put('\n');
}

} // namespace

void Statistics::Mark(std::vector<std::uint64_t> &bits, std::uint64_t index)
{
    const std::size_t word = static_cast<std::size_t>(index / 64);
    if (word >= bits.size()) {
        // Grow geometrically so that marking frame after frame stays cheap.
        bits.resize(word + 1 > bits.size() * 2 ? word + 1 : bits.size() * 2, 0);
    }
    bits[word] |= std::uint64_t{1} << (index % 64);
}

void Statistics::Message(std::uint64_t frameNumber, const PassOutcome &outcome, const PassDigest &digest)
{
    ++messages_;
    if (outcome.status == S_OK) {
        ++accepted_;
    } else if (outcome.status != E_FAIL || digest.corruptedCode < 0) {
        ++otherStatuses_[outcome.status];
    }
    if (digest.corruptedCode >= 0) {
        ++rejectedByCode_[digest.corruptedCode];
    }
    if (digest.IsFragment()) {
        ++fragments_;
        Mark(fragmentBits_, frameNumber);
    }
    if (digest.fragment == PassDigest::Fragment::Reassembled) {
        ++reassembled_;
        for (const std::int32_t used : digest.fragmentFrames) {
            if (used > 0) {
                Mark(usedBits_, static_cast<std::uint64_t>(used));
            }
        }
    }
    duplicates_ += digest.duplicated ? 1 : 0;
    grePayloads_ += digest.networkAddresses ? 1 : 0;
    truncated_ += digest.truncated ? 1 : 0;
}

std::uint64_t Statistics::UnusedFragments() const
{
    std::uint64_t unused = 0;
    for (std::size_t word = 0; word < fragmentBits_.size(); ++word) {
        const std::uint64_t used = word < usedBits_.size() ? usedBits_[word] : 0;
        unused += static_cast<std::uint64_t>(std::popcount(fragmentBits_[word] & ~used));
    }
    return unused;
}

void Statistics::Print(OutputBuffer &out) const
{
    out.Put("statistics\n");
    Row(out, "frames read", frames_);
    Row(out, "IPv4 messages", messages_);
    Row(out, "  decoded", accepted_);
    std::uint64_t rejected = 0;
    for (const auto &[code, count] : rejectedByCode_) {
        rejected += count;
    }
    Row(out, "  rejected headers", rejected);
    for (const auto &[code, count] : rejectedByCode_) {
        char label[64];
        std::snprintf(label, sizeof label, "    code %d (%s)", code, RejectReasonText(code));
        Row(out, label, count);
    }
    for (const auto &[status, count] : otherStatuses_) {
        Row(out, "  decode status " + StatusName(status), count);
    }
    Row(out, "fragments", fragments_);
    Row(out, "datagrams reassembled", reassembled_);
    Row(out, "fragments in no reassembled datagram", UnusedFragments());
    Row(out, "suspected duplicates", duplicates_);
    Row(out, "GRE payloads handed on", grePayloads_);
    Row(out, "truncated packets", truncated_);
    std::uint64_t skipped = 0;
    for (const std::uint64_t count : skipped_) {
        skipped += count;
    }
    Row(out, "skipped frames", skipped);
    for (std::size_t cause = 0; cause < skipped_.size(); ++cause) {
        if (skipped_[cause] != 0) {
            Row(out, std::string("  ") + tsp::capture::SkipCauseName(static_cast<tsp::capture::SkipCause>(cause)),
                skipped_[cause]);
        }
    }
    char value[64];
    std::snprintf(value, sizeof value, "%.3f s", elapsedSeconds_);
    Row(out, "elapsed", value);
    const double rate = elapsedSeconds_ > 0 ? static_cast<double>(frames_) / elapsedSeconds_ : 0;
    std::snprintf(value, sizeof value, "%.0f", rate);
    Row(out, "frames per second", value);
    out.EndRecord();
}

} // namespace tsp::ipdecode
