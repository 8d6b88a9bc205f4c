// -T fields: the fields a line can hold and how -E lays the line out.
// Fields are named as tshark names them where they mean the same and
// printed as tshark prints them (hex for ip.id, ip.flags and ip.checksum,
// 1 and 0 for flags, the fragment offset field as carried, nine decimals
// for times); ipdecode's own marks are ipdecode.*. A frame without a field
// (ip.src of an ARP frame) leaves it empty; the IPv4 datagram inside a GRE
// packet adds its values after the outer header's, as tshark lists a
// field's occurrences.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "HostAnalysis.h"
#include "PassDigest.h"

namespace tsp::ipdecode {

enum class Field : std::uint8_t {
    FrameNumber,
    FrameTimeEpoch,
    FrameTimeRelative,
    FrameLen,
    FrameCapLen,
    IpVersion,
    IpHdrLen,
    IpDsfield,
    IpDscp,
    IpEcn,
    IpLen,
    IpId,
    IpFlags,
    IpFlagsRb,
    IpFlagsDf,
    IpFlagsMf,
    IpFragOffset,
    IpTtl,
    IpProto,
    IpChecksum,
    IpChecksumStatus,
    IpSrc,
    IpDst,
    IpFragment,
    IpFragmentCount,
    IpReassembledIn,
    IpReassembledLength,
    Skipped,
    Status,
    Rejected,
    RejectCode,
    Truncated,
    Duplicate,
    DuplicateOf,
    Fragment,
    Reassembled,
    Overlap,
    Conflicting,
    Oversize,
    TooLarge,
    RebuiltByIpdecode,
    IllegalLength,
    RetransmissionOf,
    ChecksumZero,
    Direction,
    Marks,
};

struct FieldInfo {
    Field field;
    std::string_view name;
    std::string_view help;  // one line
};

// Every field, in the order --help-fields lists them.
std::span<const FieldInfo> AllFields();
std::optional<Field> FieldNamed(std::string_view name);
// --help-fields: a field a line, its name and what it holds.
std::string FieldsHelpText();
// The names alone, one a line, as the bash completion reads them.
std::string FieldNames();

// What one frame offers the fields. A frame that was not decoded (no
// IPv4 in it) has only the frame's own fields and its skip cause.
struct FieldFrame {
    std::uint64_t number = 0;
    std::int64_t timeMicros = 0;
    std::int64_t sinceFirstMicros = 0;
    std::uint32_t wireLength = 0;
    std::uint32_t capturedLength = 0;
    std::string_view skipped;                 // the skip cause of a frame not decoded
    const PassOutcome *outcome = nullptr;     // the live pass of a decoded frame
    const PassDigest *digest = nullptr;
    const FrameFindings *findings = nullptr;
    // The datagram a GRE packet of the frame carries: the frame's own
    // fields were given with the outer one.
    bool carried = false;
};

// Appends each value of field in frame to values; none when the frame has
// no such field.
void AppendFieldValues(Field field, const FieldFrame &frame, std::vector<std::string> &values);

// Seconds with nine decimals from microseconds, as tshark prints times.
void AppendNanoSeconds(std::string &out, std::int64_t micros);

// -e and -E, as tshark takes them.
class FieldsLayout {
public:
    // -e NAME: nullopt, or the message naming the unknown field.
    std::optional<std::string> Add(std::string_view name);
    // -E NAME=VALUE: nullopt, or the message naming what is wrong.
    std::optional<std::string> Set(std::string_view option);

    bool Empty() const { return fields_.empty(); }
    bool Header() const { return header_; }

    // The header line (with -E header=y): the names as given.
    void AppendHeader(std::string &out) const;
    // One frame's line, its end of line included.
    void AppendLine(std::string &out, const FieldFrame &frame) const;
    // The same in steps: the frame's values, those of each datagram it
    // carries, then the line of them all.
    void Begin(const FieldFrame &frame) const;
    void Also(const FieldFrame &carried) const;
    void AppendGathered(std::string &out) const;

private:
    std::vector<Field> fields_;
    std::vector<std::string> names_;
    char separator_ = '\t';
    char aggregator_ = ',';
    char quote_ = '\0';
    char occurrence_ = 'a';  // f, l or a
    bool header_ = false;
    // Each field's values for the line being gathered, reused from line to line.
    mutable std::vector<std::vector<std::string>> values_;
};

} // namespace tsp::ipdecode
