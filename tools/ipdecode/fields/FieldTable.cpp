#include "FieldTable.h"

#include <charconv>
#include <utility>

namespace tsp::ipdecode {

namespace {

constexpr FieldInfo kFields[] = {
    {Field::FrameNumber, "frame.number", "the frame's number in the capture, from 1"},
    {Field::FrameTimeEpoch, "frame.time_epoch", "capture time in seconds since 1970, nine decimals"},
    {Field::FrameTimeRelative, "frame.time_relative", "seconds since the capture's first frame, nine decimals"},
    {Field::FrameLen, "frame.len", "the frame's length on the wire"},
    {Field::FrameCapLen, "frame.cap_len", "the bytes of the frame captured"},
    {Field::IpVersion, "ip.version", "the version field"},
    {Field::IpHdrLen, "ip.hdr_len", "the header's length in bytes (IHL x 4)"},
    {Field::IpDsfield, "ip.dsfield", "the type-of-service byte in hex (0x00)"},
    {Field::IpDscp, "ip.dsfield.dscp", "its differentiated services codepoint (bits 7-2)"},
    {Field::IpEcn, "ip.dsfield.ecn", "its ECN codepoint (bits 1-0)"},
    {Field::IpLen, "ip.len", "the total length field"},
    {Field::IpId, "ip.id", "the identification field in hex (0x1c46)"},
    {Field::IpFlags, "ip.flags", "the three flag bits in hex (0x02: DF alone)"},
    {Field::IpFlagsRb, "ip.flags.rb", "the reserved flag bit, 1 or 0"},
    {Field::IpFlagsDf, "ip.flags.df", "don't fragment, 1 or 0"},
    {Field::IpFlagsMf, "ip.flags.mf", "more fragments, 1 or 0"},
    {Field::IpFragOffset, "ip.frag_offset", "the fragment offset field, in units of 8 bytes (185: byte 1480)"},
    {Field::IpTtl, "ip.ttl", "time to live"},
    {Field::IpProto, "ip.proto", "the protocol number"},
    {Field::IpChecksum, "ip.checksum", "the header checksum as carried, in hex (0x8005)"},
    {Field::IpChecksumStatus, "ip.checksum.status",
     "0 bad, 1 good, 2 unverified (a field of 0, or the header cut short)"},
    {Field::IpSrc, "ip.src", "the source address"},
    {Field::IpDst, "ip.dst", "the destination address"},
    {Field::IpFragment, "ip.fragment", "on the frame that completes a datagram: the frames of its fragments"},
    {Field::IpFragmentCount, "ip.fragment.count", "on that frame: how many fragments the datagram had"},
    {Field::IpReassembledIn, "ip.reassembled_in",
     "on that frame: its own number (read once, earlier fragments cannot name it)"},
    {Field::IpReassembledLength, "ip.reassembled.length", "on that frame: the rebuilt payload's length"},
    {Field::Skipped, "ipdecode.skipped", "why a frame was not decoded (ARP, short link header, ...)"},
    {Field::Status, "ipdecode.status", "the module's result (S_OK, E_FAIL, ...)"},
    {Field::Rejected, "ipdecode.rejected", "the module rejected the header, 1 or 0"},
    {Field::RejectCode, "ipdecode.reject_code", "the module's reason code for a rejected header"},
    {Field::Truncated, "ipdecode.truncated", "the datagram was cut short by the capture, 1 or 0"},
    {Field::Duplicate, "ipdecode.duplicate", "the module suspects a duplicate, 1 or 0"},
    {Field::DuplicateOf, "ipdecode.duplicate_of", "the earlier frame a suspected duplicate repeats"},
    {Field::Fragment, "ipdecode.fragment", "the packet is a fragment, 1 or 0"},
    {Field::Reassembled, "ipdecode.reassembled", "the frame completed a rebuilt datagram, 1 or 0"},
    {Field::Overlap, "ipdecode.overlap", "the fragment shares bytes with one held before it, 1 or 0"},
    {Field::Conflicting, "ipdecode.overlap.conflicting", "and those bytes differ, 1 or 0"},
    {Field::Oversize, "ipdecode.oversize", "the fragment ends beyond 65535 bytes, 1 or 0"},
    {Field::TooLarge, "ipdecode.too_large", "the bytes of a completed datagram too large to rebuild"},
    {Field::RebuiltByIpdecode, "ipdecode.rebuilt_by_ipdecode",
     "ipdecode rebuilt that datagram itself (beyond the module's message limit), 1 or 0"},
    {Field::IllegalLength, "ipdecode.illegal_length", "the length of a datagram whose fragments pass 65535 bytes"},
    {Field::RetransmissionOf, "ipdecode.retransmission_of",
     "the frame that completed the datagram this one repeats, key and bytes"},
    {Field::ChecksumZero, "ipdecode.checksum_zero", "accepted with a checksum field of 0 (not verified), 1 or 0"},
    {Field::Direction, "ipdecode.direction", "uplink or downlink, with --direction-net"},
    {Field::Marks, "ipdecode.marks",
     "the frame's marks: rejected, truncated, duplicate, fragment, reassembled, ..."},
};

void AppendUnsigned(std::string &out, std::uint64_t value)
{
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// "0x" and value in digits lower-case hex digits, as tshark shows a hex field.
void AppendHex(std::string &out, std::uint32_t value, int digits)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "0x";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += kDigits[(value >> shift) & 0xF];
    }
}

void AppendDotted(std::string &out, std::uint32_t address)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        AppendUnsigned(out, (address >> shift) & 0xFF);
        if (shift != 0) {
            out += '.';
        }
    }
}

// The values of a line: storage kept from frame to frame.
class Values {
public:
    explicit Values(std::vector<std::string> &values) : values_(values) {}
    std::string &Next()
    {
        values_.emplace_back();
        return values_.back();
    }
    void Unsigned(std::uint64_t value) { AppendUnsigned(Next(), value); }
    void Flag(bool value) { Next() += value ? '1' : '0'; }
    void Hex(std::uint32_t value, int digits) { AppendHex(Next(), value, digits); }
    void Text(std::string_view text) { Next() += text; }

private:
    std::vector<std::string> &values_;
};

std::uint8_t FlagsByte(const HeaderView &h) { return h.headerBytes.size() > 6 ? h.headerBytes[6] : 0; }

void HeaderValue(Field field, const HeaderView &h, Values &v)
{
    switch (field) {
    case Field::IpVersion:
        if (h.available >= 1) {
            v.Unsigned(h.fields.version);
        }
        return;
    case Field::IpHdrLen:
        if (h.available >= 1) {
            v.Unsigned(h.HeaderLength());
        }
        return;
    case Field::IpDsfield:
        if (h.HasTypeOfService()) {
            v.Hex(h.TypeOfService(), 2);
        }
        return;
    case Field::IpDscp:
        if (h.HasTypeOfService()) {
            v.Unsigned(h.TypeOfService() >> 2);
        }
        return;
    case Field::IpEcn:
        if (h.HasTypeOfService()) {
            v.Unsigned(h.TypeOfService() & 0x3);
        }
        return;
    case Field::IpLen:
        if (h.hasTotalLength) {
            v.Unsigned(h.fields.totalLength);
        }
        return;
    case Field::IpId:
        if (h.hasIdentification) {
            v.Hex(h.fields.identification, 4);
        }
        return;
    case Field::IpFlags:
        if (h.hasFlags) {
            v.Hex(static_cast<std::uint32_t>(FlagsByte(h) >> 5), 2);
        }
        return;
    case Field::IpFlagsRb:
        if (h.hasFlags) {
            v.Flag((FlagsByte(h) & 0x80) != 0);
        }
        return;
    case Field::IpFlagsDf:
        if (h.hasFlags) {
            v.Flag(h.fields.dontFragment);
        }
        return;
    case Field::IpFlagsMf:
        if (h.hasFlags) {
            v.Flag(h.fields.moreFragments);
        }
        return;
    case Field::IpFragOffset:
        if (h.hasFlags) {
            // As tshark prints the field: the 13 bits as carried.
            v.Unsigned(h.fields.fragmentOffset);
        }
        return;
    case Field::IpTtl:
        if (h.available >= 9) {
            v.Unsigned(h.fields.timeToLive);
        }
        return;
    case Field::IpProto:
        if (h.hasProtocol) {
            v.Unsigned(h.fields.protocol);
        }
        return;
    case Field::IpChecksum:
        if (h.hasChecksum) {
            v.Hex(h.fields.checksum, 4);
        }
        return;
    case Field::IpChecksumStatus:
        if (h.hasChecksum) {
            // A field of 0 accepts any sum; a header cut short cannot be summed.
            if (!h.wholeHeader || h.fields.checksum == 0) {
                v.Unsigned(2);
            } else {
                v.Unsigned(h.ComputedChecksum() == h.fields.checksum ? 1 : 0);
            }
        }
        return;
    case Field::IpSrc:
        if (h.hasAddresses) {
            AppendDotted(v.Next(), h.fields.source);
        }
        return;
    case Field::IpDst:
        if (h.hasAddresses) {
            AppendDotted(v.Next(), h.fields.destination);
        }
        return;
    default: return;
    }
}

bool Rejected(const PassOutcome &o, const PassDigest &d) { return d.corruptedCode >= 0 || o.status != S_OK; }

void Marks(const PassOutcome &o, const PassDigest &d, const FrameFindings &f, Values &v)
{
    const std::pair<bool, std::string_view> marks[] = {
        {Rejected(o, d), "rejected"},
        {d.truncated, "truncated"},
        {d.duplicated, "duplicate"},
        {d.IsFragment(), "fragment"},
        {d.fragment == PassDigest::Fragment::Reassembled, "reassembled"},
        {f.overlap, "overlap"},
        {f.conflicting, "conflicting"},
        {f.oversize, "oversize"},
        {f.tooLargeBytes != 0, "too-large"},
        {f.rebuiltByHost, "rebuilt-by-ipdecode"},
        {f.illegalLength != 0, "illegal"},
        {f.retransmissionOf != 0, "retransmission"},
        {f.checksumNotVerified, "checksum-zero"},
        {d.networkAddresses, "gre"},
    };
    for (const auto &[present, name] : marks) {
        if (present) {
            v.Text(name);
        }
    }
}

void DecodedValue(Field field, const FieldFrame &frame, Values &v)
{
    const PassOutcome &o = *frame.outcome;
    const PassDigest &d = *frame.digest;
    const FrameFindings &f = *frame.findings;
    const bool reassembled = d.fragment == PassDigest::Fragment::Reassembled;
    switch (field) {
    case Field::IpFragment:
        if (reassembled) {
            for (const std::int32_t number : d.fragmentFrames) {
                v.Unsigned(static_cast<std::uint32_t>(number));
            }
        }
        return;
    case Field::IpFragmentCount:
        if (reassembled) {
            v.Unsigned(d.fragmentCount >= 0 ? static_cast<std::uint64_t>(d.fragmentCount) : d.fragmentFrames.size());
        }
        return;
    case Field::IpReassembledIn:
        if (reassembled) {
            v.Unsigned(frame.number);
        }
        return;
    case Field::IpReassembledLength:
        // A GRE payload is not described: the offset moved over it instead.
        if (reassembled && d.networkAddresses) {
            v.Unsigned(o.offsetAfter - o.offsetBefore);
        } else if (reassembled && o.payloadLength >= 0) {
            v.Unsigned(static_cast<std::uint64_t>(o.payloadLength));
        }
        return;
    case Field::Status: v.Text(StatusName(o.status)); return;
    case Field::Rejected: v.Flag(Rejected(o, d)); return;
    case Field::RejectCode:
        if (d.corruptedCode >= 0) {
            v.Unsigned(static_cast<std::uint32_t>(d.corruptedCode));
        }
        return;
    case Field::Truncated: v.Flag(d.truncated); return;
    case Field::Duplicate: v.Flag(d.duplicated); return;
    case Field::DuplicateOf:
        if (f.duplicateNamed) {
            v.Unsigned(static_cast<std::uint32_t>(f.duplicateOf));
        }
        return;
    case Field::Fragment: v.Flag(d.IsFragment()); return;
    case Field::Reassembled: v.Flag(reassembled); return;
    case Field::Overlap: v.Flag(f.overlap); return;
    case Field::Conflicting: v.Flag(f.conflicting); return;
    case Field::Oversize: v.Flag(f.oversize); return;
    case Field::TooLarge:
        if (f.tooLargeBytes != 0) {
            v.Unsigned(f.tooLargeBytes);
        }
        return;
    case Field::RebuiltByIpdecode: v.Flag(f.rebuiltByHost); return;
    case Field::IllegalLength:
        if (f.illegalLength != 0) {
            v.Unsigned(f.illegalLength);
        }
        return;
    case Field::RetransmissionOf:
        if (f.retransmissionOf != 0) {
            v.Unsigned(static_cast<std::uint32_t>(f.retransmissionOf));
        }
        return;
    case Field::ChecksumZero: v.Flag(f.checksumNotVerified); return;
    case Field::Direction:
        if (d.direction == 1 || d.direction == 2) {
            v.Text(d.direction == 1 ? "downlink" : "uplink");
        }
        return;
    case Field::Marks: Marks(o, d, f, v); return;
    default: HeaderValue(field, f.header, v); return;
    }
}

std::optional<char> OneCharacter(std::string_view value, bool aggregatorOrSeparator)
{
    if (aggregatorOrSeparator && value == "/t") {
        return '\t';
    }
    if (aggregatorOrSeparator && value == "/s") {
        return ' ';
    }
    if (value.size() == 1) {
        return value[0];
    }
    return std::nullopt;
}

} // namespace

std::span<const FieldInfo> AllFields() { return kFields; }

std::optional<Field> FieldNamed(std::string_view name)
{
    for (const FieldInfo &info : kFields) {
        if (info.name == name) {
            return info.field;
        }
    }
    return std::nullopt;
}

std::string FieldsHelpText()
{
    constexpr std::size_t kColumn = 30;
    std::string text = "The fields of -T fields -e FIELD, empty where a frame has none:\n";
    for (const FieldInfo &info : kFields) {
        std::string line = "  " + std::string(info.name);
        line.append(line.size() + 1 < kColumn ? kColumn - line.size() : 1, ' ');
        text += line;
        text += info.help;
        text += '\n';
    }
    return text;
}

std::string FieldNames()
{
    std::string text;
    for (const FieldInfo &info : kFields) {
        text += info.name;
        text += '\n';
    }
    return text;
}

void AppendNanoSeconds(std::string &out, std::int64_t micros)
{
    const std::uint64_t magnitude = micros < 0 ? 0 - static_cast<std::uint64_t>(micros) : static_cast<std::uint64_t>(micros);
    if (micros < 0) {
        out += '-';
    }
    AppendUnsigned(out, magnitude / 1000000);
    out += '.';
    const std::uint64_t fraction = magnitude % 1000000;
    for (std::uint64_t unit = 100000; unit > 0; unit /= 10) {
        out += static_cast<char>('0' + fraction / unit % 10);
    }
    out += "000";
}

void AppendFieldValues(Field field, const FieldFrame &frame, std::vector<std::string> &values)
{
    Values v(values);
    if (frame.carried && (field <= Field::FrameCapLen || field == Field::Skipped)) {
        return;
    }
    switch (field) {
    case Field::FrameNumber: v.Unsigned(frame.number); return;
    case Field::FrameTimeEpoch: AppendNanoSeconds(v.Next(), frame.timeMicros); return;
    case Field::FrameTimeRelative: AppendNanoSeconds(v.Next(), frame.sinceFirstMicros); return;
    case Field::FrameLen: v.Unsigned(frame.wireLength); return;
    case Field::FrameCapLen: v.Unsigned(frame.capturedLength); return;
    case Field::Skipped:
        if (!frame.skipped.empty()) {
            v.Text(frame.skipped);
        }
        return;
    default:
        if (frame.outcome != nullptr && frame.digest != nullptr && frame.findings != nullptr) {
            DecodedValue(field, frame, v);
        }
        return;
    }
}

std::optional<std::string> FieldsLayout::Add(std::string_view name)
{
    const std::optional<Field> field = FieldNamed(name);
    if (!field) {
        return "-e: no field '" + std::string(name) + "' (--help-fields lists them)";
    }
    fields_.push_back(*field);
    names_.emplace_back(name);
    return std::nullopt;
}

std::optional<std::string> FieldsLayout::Set(std::string_view option)
{
    const std::size_t equals = option.find('=');
    const std::string_view name = option.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : option.substr(equals + 1);
    const std::string wrong = "-E " + std::string(option) + ": ";
    if (equals == std::string_view::npos) {
        return wrong + "needs NAME=VALUE (header, separator, occurrence, aggregator or quote)";
    }
    if (name == "header") {
        if (value != "y" && value != "n") {
            return wrong + "header takes y or n";
        }
        header_ = value == "y";
    } else if (name == "separator" || name == "aggregator") {
        const std::optional<char> c = OneCharacter(value, true);
        if (!c) {
            return wrong + std::string(name) + " takes /t, /s or one character";
        }
        (name == "separator" ? separator_ : aggregator_) = *c;
    } else if (name == "occurrence") {
        if (value != "f" && value != "l" && value != "a") {
            return wrong + "occurrence takes f (first), l (last) or a (all)";
        }
        occurrence_ = value[0];
    } else if (name == "quote") {
        if (value != "d" && value != "s" && value != "n") {
            return wrong + "quote takes d (double), s (single) or n (none)";
        }
        quote_ = value == "d" ? '"' : value == "s" ? '\'' : '\0';
    } else {
        return wrong + "no such option (header, separator, occurrence, aggregator or quote)";
    }
    return std::nullopt;
}

void FieldsLayout::AppendHeader(std::string &out) const
{
    for (std::size_t i = 0; i < names_.size(); ++i) {
        if (i != 0) {
            out += separator_;
        }
        if (quote_ != '\0') {
            out += quote_;
        }
        out += names_[i];
        if (quote_ != '\0') {
            out += quote_;
        }
    }
    out += '\n';
}

void FieldsLayout::Begin(const FieldFrame &frame) const
{
    values_.resize(fields_.size());
    for (std::vector<std::string> &values : values_) {
        values.clear();
    }
    Also(frame);
}

void FieldsLayout::Also(const FieldFrame &frame) const
{
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        AppendFieldValues(fields_[i], frame, values_[i]);
    }
}

void FieldsLayout::AppendLine(std::string &out, const FieldFrame &frame) const
{
    Begin(frame);
    AppendGathered(out);
}

void FieldsLayout::AppendGathered(std::string &out) const
{
    for (std::size_t i = 0; i < fields_.size() && i < values_.size(); ++i) {
        if (i != 0) {
            out += separator_;
        }
        const std::vector<std::string> &values = values_[i];
        if (values.empty()) {
            continue;
        }
        // The quotes go around the field's whole value, all its occurrences.
        if (quote_ != '\0') {
            out += quote_;
        }
        if (occurrence_ == 'f') {
            out += values.front();
        } else if (occurrence_ == 'l') {
            out += values.back();
        } else {
            for (std::size_t k = 0; k < values.size(); ++k) {
                if (k != 0) {
                    out += aggregator_;
                }
                out += values[k];
            }
        }
        if (quote_ != '\0') {
            out += quote_;
        }
    }
    out += '\n';
}

} // namespace tsp::ipdecode
