#include "Ipv4TextReport.h"

#include <array>
#include <charconv>

#include "TslFormatGroupManager.h"

namespace {

// RFC 791 names of the precedence values.
constexpr std::array<const char *, 8> kPrecedenceNames = {
    "Routine", "Priority", "Immediate", "Flash",
    "Flash Override", "CRITIC/ECP", "Internetwork Control", "Network Control",
};

// Appends texts and decimal numbers. With text on, printf-style formatting
// of the report took most of a decode's time; plain appends do not.
class ReportWriter {
public:
    explicit ReportWriter(std::string &text) : text_(text) {}

    ReportWriter &operator<<(const char *part)
    {
        text_.append(part);
        return *this;
    }
    ReportWriter &operator<<(const std::string &part)
    {
        text_.append(part);
        return *this;
    }
    ReportWriter &operator<<(std::uint32_t value)
    {
        char digits[10];
        const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
        text_.append(digits, end.ptr);
        return *this;
    }

private:
    std::string &text_;
};

// A dotted address: the most significant byte is the header's first.
void WriteAddress(ReportWriter &out, std::uint32_t address)
{
    out << (address >> 24) << "." << ((address >> 16) & 0xFF) << "." << ((address >> 8) & 0xFF) << "."
        << (address & 0xFF);
}

} // namespace

void AppendHeaderReport(std::string &text, const Ipv4Header &h, std::uint32_t available)
{
    // The protocol name comes from the host's formatting service, first.
    std::string protocolName;
    const double protocolValue = h.protocol;
    GetFormatGroupManager().fgFormatValue(protocolName, ProtocolNameGroup, protocolValue, 0, kNoUnit);

    const bool truncated = h.totalLength > available;
    const std::uint32_t actual = truncated ? available : h.totalLength;
    ReportWriter out(text);
    out << "Version: " << std::uint32_t{h.version} << "\nIHL (in 32-bit words): " << std::uint32_t{h.ihl} << "\n";
    out << "Precedence: " << kPrecedenceNames[h.precedence & 7] << "\n";
    out << (h.lowDelay ? "Delay: Low\n" : "Delay: Normal\n");
    out << (h.highThroughput ? "Throughput: High\n" : "Throughput: Normal\n");
    out << (h.highReliability ? "Reliability: High\n" : "Reliability: Normal\n");
    out << "Total Length (in octets): Packet Value (" << std::uint32_t{h.totalLength} << ") Actual (" << actual
        << ") " << (truncated ? "Truncated" : "Ok") << "\n";
    out << "Identification: " << std::uint32_t{h.identification} << "\n";
    out << (h.dontFragment ? "Flag: Don't fragment\n" : "Flag: May fragment\n");
    out << (h.moreFragments ? "Flag: More fragments\n" : "Flag: No More fragments\n");
    out << "Fragment Offset (in 64-bit words): " << std::uint32_t{h.fragmentOffset} << "\n";
    out << "Time-To-Live (in sec): " << std::uint32_t{h.timeToLive} << "\nProtocol: " << protocolName << " ("
        << std::uint32_t{h.protocol} << ")\n";
    out << "Header Check-Sum: " << std::uint32_t{h.checksum} << "\n";
    out << "Source address: ";
    WriteAddress(out, h.source);
    out << "\nDestination address: ";
    WriteAddress(out, h.destination);
    out << "\n";
}
