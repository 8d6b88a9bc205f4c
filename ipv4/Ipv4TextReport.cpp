#include "Ipv4TextReport.h"

#include <array>
#include <cstdio>

#include "TslFormatGroupManager.h"

namespace {

// RFC 791 names of the precedence values.
constexpr std::array<const char *, 8> kPrecedenceNames = {
    "Routine", "Priority", "Immediate", "Flash",
    "Flash Override", "CRITIC/ECP", "Internetwork Control", "Network Control",
};

template <typename... Args>
void AppendFormatted(std::string &text, const char *format, Args... args)
{
    char line[160];
    const int length = std::snprintf(line, sizeof line, format, args...);
    if (length > 0) {
        text.append(line, static_cast<std::size_t>(length) < sizeof line ? static_cast<std::size_t>(length)
                                                                         : sizeof line - 1);
    }
}

int Byte(std::uint32_t address, int shift) { return static_cast<int>((address >> shift) & 0xFF); }

} // namespace

void AppendHeaderReport(std::string &text, const Ipv4Header &h, std::uint32_t available)
{
    AppendFormatted(text, "Version: %d\nIHL (in 32-bit words): %d\n", static_cast<int>(h.version),
                    static_cast<int>(h.ihl));
    AppendFormatted(text, "Precedence: %s\n", kPrecedenceNames[h.precedence & 7]);
    text.append(h.lowDelay ? "Delay: Low\n" : "Delay: Normal\n");
    text.append(h.highThroughput ? "Throughput: High\n" : "Throughput: Normal\n");
    text.append(h.highReliability ? "Reliability: High\n" : "Reliability: Normal\n");
    const bool truncated = h.totalLength > available;
    const std::uint32_t actual = truncated ? available : h.totalLength;
    AppendFormatted(text, "Total Length (in octets): Packet Value (%d) Actual (%d) %s\n",
                    static_cast<int>(h.totalLength), static_cast<int>(actual),
                    truncated ? "Truncated" : "Ok");
    AppendFormatted(text, "Identification: %d\n", static_cast<int>(h.identification));
    text.append(h.dontFragment ? "Flag: Don't fragment\n" : "Flag: May fragment\n");
    text.append(h.moreFragments ? "Flag: More fragments\n" : "Flag: No More fragments\n");
    AppendFormatted(text, "Fragment Offset (in 64-bit words): %d\n", static_cast<int>(h.fragmentOffset));

    std::string protocolName;
    const double protocolValue = h.protocol;
    GetFormatGroupManager().fgFormatValue(protocolName, ProtocolNameGroup, protocolValue, 0, kNoUnit);
    // The name comes from the host and may be of any length, so it is
    // appended as it is rather than formatted into the line buffer.
    AppendFormatted(text, "Time-To-Live (in sec): %d\nProtocol: ", static_cast<int>(h.timeToLive));
    text.append(protocolName);
    AppendFormatted(text, " (%d)\n", static_cast<int>(h.protocol));

    AppendFormatted(text, "Header Check-Sum: %d\n", static_cast<int>(h.checksum));
    AppendFormatted(text, "Source address: %d.%d.%d.%d\nDestination address: %d.%d.%d.%d\n",
                    Byte(h.source, 24), Byte(h.source, 16), Byte(h.source, 8), Byte(h.source, 0),
                    Byte(h.destination, 24), Byte(h.destination, 16), Byte(h.destination, 8),
                    Byte(h.destination, 0));
}
