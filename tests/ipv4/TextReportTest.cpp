// The readable account of an accepted header.
#include <gtest/gtest.h>

#include "Ipv4Builder.h"
#include "LoadedModule.h"

namespace tsp::test {
namespace {

// Decodes built IPv4 headers and compares the readable text that the decoder leaves in
// session.text.text. A test fills an Ipv4Fields, BuildIpv4 turns it into bytes, and DecodeMessage
// runs the decoder over them; one test drives the decoder by hand instead, to switch the text off.
// The first test pins the whole report to the letter, while those that search with find leave the
// order of separate lines open. TextLines adds a table of cases to the same fixture.
class TextReport : public LoadedModuleTest {};

TEST_F(TextReport, IsWrittenExactly)
{
    Ipv4Fields fields;
    fields.identification = 0x1234;
    fields.dontFragment = true;
    // 20 payload bytes after the 20-byte header give the total of 40 that the report shows as both
    // packet value and actual length.
    fields.payload = PatternBytes(20);
    const std::vector<std::uint8_t> bytes = BuildIpv4(fields);
    // Guards the literal below: if the builder's defaults change, this fails before the long text
    // comparison does. 0xA7 * 256 + 0x48 = 42824.
    ASSERT_EQ(bytes[10], 0xA7); // checksum 42824, fixed by the header above
    ASSERT_EQ(bytes[11], 0x48);
    ASSERT_EQ(DecodeMessage(1, bytes), S_OK);
    EXPECT_EQ(session.text.text,
              "\n\n*** IP Frame *** \n"
              "Version: 4\nIHL (in 32-bit words): 5\n"
              "Precedence: Routine\n"
              "Delay: Normal\n"
              "Throughput: Normal\n"
              "Reliability: Normal\n"
              "Total Length (in octets): Packet Value (40) Actual (40) Ok\n"
              "Identification: 4660\n"
              "Flag: Don't fragment\n"
              "Flag: No More fragments\n"
              "Fragment Offset (in 64-bit words): 0\n"
              "Time-To-Live (in sec): 64\nProtocol: TCP (6)\n"
              "Header Check-Sum: 42824\n"
              "Source address: 192.168.0.1\nDestination address: 192.168.0.2\n");
}

struct LineCase {
    // Also becomes the test name, so it may hold only letters, digits and underscores.
    const char *what;
    Ipv4Fields fields;
    // Each entry must occur somewhere in the report. An entry that spans two lines also proves
    // that they are adjacent.
    std::vector<const char *> lines;
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const LineCase &c, std::ostream *out) { *out << c.what; }

// The payload is set before the change runs, so a change may replace it. The parameter is a plain
// function pointer, so the lambdas passed in cannot capture anything.
Ipv4Fields With(void (*change)(Ipv4Fields &))
{
    Ipv4Fields fields;
    fields.payload = PatternBytes(16);
    change(fields);
    return fields;
}

class TextLines : public TextReport, public ::testing::WithParamInterface<LineCase> {};

TEST_P(TextLines, CarryTheVariantWording)
{
    ASSERT_EQ(DecodeMessage(1, BuildIpv4(GetParam().fields)), S_OK);
    for (const char *line : GetParam().lines) {
        EXPECT_NE(session.text.text.find(line), std::string::npos) << line << "\nin:\n" << session.text.text;
    }
}

// The type-of-service byte holds the precedence in its top three bits and the flags below: 0xE0 is
// 111 000 00, precedence 7 with no flag, and 0xBC is 101 111 00, precedence 5 with all three
// flags. In the truncated case the header claims 1500 bytes but 20 + 16 = 36 are there; that is
// still accepted and only noted in the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextLines,
    ::testing::Values(
        LineCase{"network_control", With([](Ipv4Fields &s) { s.tos = 0xE0; }),
                 {"Precedence: Network Control\n", "Delay: Normal\n", "Throughput: Normal\n",
                  "Reliability: Normal\n"}},
        LineCase{"tos_flags_set", With([](Ipv4Fields &s) { s.tos = 0xBC; }),
                 {"Precedence: CRITIC/ECP\n", "Delay: Low\n", "Throughput: High\n", "Reliability: High\n"}},
        LineCase{"flash_override", With([](Ipv4Fields &s) { s.tos = 0x80; }), {"Precedence: Flash Override\n"}},
        LineCase{"more_fragments", With([](Ipv4Fields &s) {
                     s.moreFragments = true;
                     // The largest value of the 13-bit field. It shares a 16-bit word with the
                     // flags, so a wrong mask would show in either line.
                     s.fragmentOffset = 8191;
                 }),
                 {"Flag: May fragment\n", "Flag: More fragments\n", "Fragment Offset (in 64-bit words): 8191\n"}},
        LineCase{"udp_and_addresses", With([](Ipv4Fields &s) {
                     s.protocol = 17;
                     s.ttl = 1;
                     // The top bit is set, so an address handled as a signed number would print
                     // wrongly. The destination has four different octets, which exposes a wrong
                     // byte order.
                     s.source = 0xFF000001;
                     s.destination = 0x0A0B0C0D;
                 }),
                 {"Time-To-Live (in sec): 1\nProtocol: UDP (17)\n",
                  "Source address: 255.0.0.1\nDestination address: 10.11.12.13\n"}},
        LineCase{"protocol_without_name", With([](Ipv4Fields &s) { s.protocol = 200; }), {"Protocol:  (200)\n"}},
        LineCase{"truncated", With([](Ipv4Fields &s) { s.totalLength = 1500; }),
                 {"Total Length (in octets): Packet Value (1500) Actual (36) Truncated\n"}}),
    [](const auto &p) { return std::string(p.param.what); });

TEST_F(TextReport, NamesEveryPrecedence)
{
    const char *const names[8] = {"Routine",        "Priority",   "Immediate",            "Flash",
                                  "Flash Override", "CRITIC/ECP", "Internetwork Control", "Network Control"};
    for (std::uint8_t precedence = 0; precedence < 8; ++precedence) {
        Ipv4Fields fields;
        fields.payload = PatternBytes(16);
        // Precedence 3, for example, becomes 0x60; the low five bits stay clear.
        fields.tos = static_cast<std::uint8_t>(precedence << 5);
        ASSERT_EQ(DecodeMessage(1, BuildIpv4(fields)), S_OK);
        // The line break before and the Delay label after enclose the name, so "Flash" cannot be
        // satisfied by "Flash Override".
        const std::string line = std::string("\nPrecedence: ") + names[precedence] + "\nDelay: ";
        EXPECT_NE(session.text.text.find(line), std::string::npos) << line << "\nin:\n" << session.text.text;
    }
}

TEST_F(TextReport, ChecksumIsPrintedAsUnsigned)
{
    // Choose the identification so that the computed checksum is 0xB1E6.
    Ipv4Fields fields;
    fields.payload = PatternBytes(16);
    fields.identification = 0;
    std::vector<std::uint8_t> bytes = BuildIpv4(fields);
    // The checksum for identification 0, read high byte first. It is the starting point from which
    // the needed identification is worked out.
    const std::uint16_t natural = static_cast<std::uint16_t>((bytes[10] << 8) | bytes[11]);
    // Adding d to the identification lowers the checksum by d (one's complement).
    fields.identification = static_cast<std::uint16_t>(natural - 0xB1E6);
    bytes = BuildIpv4(fields);
    // Checks that the adjustment really hit the target before the report is judged by it.
    ASSERT_EQ((bytes[10] << 8) | bytes[11], 0xB1E6);
    ASSERT_EQ(DecodeMessage(1, bytes), S_OK);
    // 0xB1E6 has its top bit set: as a signed 16-bit number it would print as -19994 instead of
    // 45542.
    EXPECT_NE(session.text.text.find("Header Check-Sum: 45542\n"), std::string::npos) << session.text.text;
}

TEST_F(TextReport, TextOffLeavesTheTextUntouched)
{
    // Text put there beforehand reveals both an appended report and a cleared buffer, which an
    // empty start could not tell apart.
    session.text.text = "kept";
    Ipv4Fields fields;
    fields.payload = PatternBytes(16);
    messageBytes = BuildIpv4(fields);
    message.Reset(1, messageBytes);
    session.sink.BeginMessage();
    // The steps are done by hand here so that the preset text and this switch are in place when
    // Decode is called.
    session.text.sink.textEnabled = 0;
    ASSERT_EQ(decoder->Decode(&message, &session.sink, &session.request, &session.next), S_OK);
    EXPECT_EQ(session.text.text, "kept");
}

TEST_F(TextReport, GreDatagramGetsTheFullReport)
{
    Ipv4Fields fields;
    fields.protocol = 47;
    fields.payload = PatternBytes(16);
    ASSERT_EQ(DecodeMessage(1, BuildIpv4(fields)), S_OK);
    EXPECT_NE(session.text.text.find("Protocol: GRE (47)\n"), std::string::npos);
    // This is the last line of the report, so finding it shows that the report was not cut short
    // for GRE.
    EXPECT_NE(session.text.text.find("Destination address: 192.168.0.2\n"), std::string::npos);
}

} // namespace
} // namespace tsp::test
