// ipdecode's marks as an expert list, as Wireshark's Analyze > Expert
// Information groups them: each kind of mark with its severity, how often
// it was given and the first frames that got it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "HostAnalysis.h"
#include "PassDigest.h"

namespace tsp::ipdecode {

enum class ExpertSeverity { Error, Warning, Note, Chat };
std::string_view SeverityName(ExpertSeverity severity);

// What a frame is judged by: ipdecode's findings and the module's digest.
struct ExpertFacts {
    const FrameFindings &findings;
    const PassDigest &digest;
};

struct ExpertKind {
    ExpertSeverity severity;
    std::string_view summary;
    bool (*given)(const ExpertFacts &);
};

// Every kind of mark, one row each; a new mark is one more row. Each is
// told by the findings' fields, so that no frame's marks are written out.
inline constexpr ExpertKind kExpertKinds[] = {
    {ExpertSeverity::Error, "rejected header", [](const ExpertFacts &f) { return f.digest.corruptedCode >= 0; }},
    {ExpertSeverity::Error, "overlap, conflicting",
     [](const ExpertFacts &f) { return HasMark(f.findings, FrameMark::ConflictingOverlap); }},
    {ExpertSeverity::Error, "oversize (beyond 65535 bytes)",
     [](const ExpertFacts &f) { return HasMark(f.findings, FrameMark::Oversize); }},
    {ExpertSeverity::Error, "illegal: reassembled length > 65535",
     [](const ExpertFacts &f) { return HasMark(f.findings, FrameMark::IllegalLength); }},
    {ExpertSeverity::Warning, "truncated packet", [](const ExpertFacts &f) { return f.digest.truncated; }},
    {ExpertSeverity::Warning, "overlap", [](const ExpertFacts &f) { return HasMark(f.findings, FrameMark::Overlap); }},
    {ExpertSeverity::Warning, "datagram too large to rebuild behind its headers",
     [](const ExpertFacts &f) { return f.findings.tooLargeBytes != 0; }},
    {ExpertSeverity::Warning, "rebuilt with a fragment held from an earlier datagram with this key",
     [](const ExpertFacts &f) { return HasMark(f.findings, FrameMark::LeftoverSpliced); }},
    {ExpertSeverity::Note, "suspected duplicate", [](const ExpertFacts &f) { return f.digest.duplicated; }},
    {ExpertSeverity::Note, "retransmission of a datagram rebuilt before",
     [](const ExpertFacts &f) { return HasMark(f.findings, FrameMark::Retransmission); }},
    {ExpertSeverity::Note, "rebuilt by ipdecode (beyond the module's message limit)",
     [](const ExpertFacts &f) { return HasMark(f.findings, FrameMark::RebuiltByHost); }},
    {ExpertSeverity::Chat, "checksum not verified (0)",
     [](const ExpertFacts &f) { return HasMark(f.findings, FrameMark::ChecksumNotVerified); }},
};
inline constexpr std::size_t kExpertKindCount = std::size(kExpertKinds);
// Not a mark of one frame: given at the end, to the first frame of each.
inline constexpr ExpertSeverity kIncompleteSeverity = ExpertSeverity::Warning;
inline constexpr std::string_view kIncompleteSummary = "datagram incomplete at the end";

// The first frames kept per kind; the count covers them all.
inline constexpr std::size_t kExpertFrames = 10;

class ExpertLog {
public:
    struct Entry {
        std::uint64_t count = 0;
        std::vector<std::int64_t> frames;  // the first kExpertFrames, in capture order
    };

    void Frame(std::int64_t frame, const ExpertFacts &facts)
    {
        // Every kind is told by these: most frames have none of them.
        if (facts.digest.corruptedCode < 0 && !facts.digest.truncated && !facts.digest.duplicated &&
            !AnyMark(facts.findings)) {
            return;
        }
        for (std::size_t k = 0; k < kExpertKindCount; ++k) {
            if (kExpertKinds[k].given(facts)) {
                Add(k, frame);
            }
        }
    }
    const std::array<Entry, kExpertKindCount> &Entries() const { return entries_; }

private:
    void Add(std::size_t kind, std::int64_t frame)
    {
        Entry &entry = entries_[kind];
        ++entry.count;
        if (entry.frames.size() < kExpertFrames) {
            entry.frames.push_back(frame);
        }
    }

    std::array<Entry, kExpertKindCount> entries_{};
};

} // namespace tsp::ipdecode
