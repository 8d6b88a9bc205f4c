// The command line: what each option sets, and the usage errors that end
// a run before anything is opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"
#include "Ipv4Net.h"

namespace {

using tsp::ipdecode::ParseCommandLine;
using tsp::ipdecode::ParsedCommandLine;
using tsp::ipdecode::StampUnit;
using Outcome = ParsedCommandLine::Outcome;

ParsedCommandLine Parse(std::vector<std::string> arguments) { return ParseCommandLine(arguments); }

TEST(Options, DefaultsForABareFile)
{
    const ParsedCommandLine parsed = Parse({"in.pcap"});
    ASSERT_EQ(parsed.outcome, Outcome::Run);
    const tsp::ipdecode::Options &o = parsed.options;
    EXPECT_EQ(o.input, "in.pcap");
    EXPECT_TRUE(o.modulePath.empty());
    EXPECT_FALSE(o.verbose || o.json || o.quiet || o.summaryOnly || o.redecode || o.stats);
    EXPECT_FALSE(o.directionNet.has_value());
    EXPECT_EQ(o.frameLimit, 0u);
    EXPECT_EQ(o.stamp, StampUnit::Milliseconds);
    EXPECT_TRUE(o.ShowsFrames());
    EXPECT_FALSE(o.ShowsText());
}

TEST(Options, EveryOptionInBothSpellings)
{
    const ParsedCommandLine parsed =
        Parse({"-V", "--json", "--summary-only", "--redecode", "--stats", "-c", "12", "--module=/m.so", "--stamp",
               "us", "--direction-net", "10.1.2.3/16", "--write-reassembled=out.pcap", "--report", "r.html", "-"});
    ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.error;
    const tsp::ipdecode::Options &o = parsed.options;
    EXPECT_TRUE(o.verbose && o.json && o.summaryOnly && o.redecode && o.stats);
    EXPECT_EQ(o.frameLimit, 12u);
    EXPECT_EQ(o.modulePath, "/m.so");
    EXPECT_EQ(o.stamp, StampUnit::Microseconds);
    ASSERT_TRUE(o.directionNet.has_value());
    EXPECT_EQ(o.directionNet->address, 0x0A010000u);
    EXPECT_EQ(o.directionNet->mask, 0xFFFF0000u);
    EXPECT_EQ(o.writeReassembled, "out.pcap");
    EXPECT_EQ(o.report, "r.html");
    EXPECT_EQ(o.input, "-");
    EXPECT_TRUE(o.ShowsText());

    const ParsedCommandLine other = Parse({"--verbose", "-c5", "--stamp=frame", "--module", "x.so", "f"});
    ASSERT_EQ(other.outcome, Outcome::Run) << other.error;
    EXPECT_TRUE(other.options.verbose);
    EXPECT_EQ(other.options.frameLimit, 5u);
    EXPECT_EQ(other.options.stamp, StampUnit::Frame);
    EXPECT_EQ(other.options.modulePath, "x.so");
}

TEST(Options, QuietShowsNoFrames)
{
    const ParsedCommandLine parsed = Parse({"-q", "--stats", "f"});
    ASSERT_EQ(parsed.outcome, Outcome::Run);
    EXPECT_FALSE(parsed.options.ShowsFrames());
    EXPECT_TRUE(parsed.options.stats);
    // The statistics for scripts, alone.
    const ParsedCommandLine json = Parse({"-q", "--json", "--stats", "f"});
    ASSERT_EQ(json.outcome, Outcome::Run) << json.error;
    EXPECT_FALSE(json.options.ShowsFrames());
    EXPECT_TRUE(json.options.json && json.options.stats);
}

TEST(Options, CaptureToStandardOutputWithNothingElseThere)
{
    const ParsedCommandLine parsed = Parse({"-q", "--write-reassembled", "-", "f"});
    ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.error;
    EXPECT_EQ(parsed.options.writeReassembled, "-");
}

TEST(Options, DoubleDashEndsOptions)
{
    const ParsedCommandLine parsed = Parse({"--", "-V"});
    ASSERT_EQ(parsed.outcome, Outcome::Run);
    EXPECT_EQ(parsed.options.input, "-V");
    EXPECT_FALSE(parsed.options.verbose);
}

TEST(Options, HelpWinsOverEverythingAfterIt)
{
    EXPECT_EQ(Parse({"--help"}).outcome, Outcome::Help);
    EXPECT_EQ(Parse({"-h", "--bogus"}).outcome, Outcome::Help);
    EXPECT_NE(tsp::ipdecode::HelpText().find("--write-reassembled"), std::string::npos);
}

TEST(Options, ShortOptionsBundleAndTakeGluedValues)
{
    const ParsedCommandLine bundled = Parse({"-qc", "100", "f"});
    ASSERT_EQ(bundled.outcome, Outcome::Run) << bundled.error;
    EXPECT_TRUE(bundled.options.quiet);
    EXPECT_EQ(bundled.options.frameLimit, 100u);

    const ParsedCommandLine glued = Parse({"-Vc100", "f"});
    ASSERT_EQ(glued.outcome, Outcome::Run) << glued.error;
    EXPECT_TRUE(glued.options.verbose);
    EXPECT_EQ(glued.options.frameLimit, 100u);
}

TEST(Options, UnambiguousPrefixesOfLongOptions)
{
    const ParsedCommandLine parsed = Parse({"--verb", "--red", "--stat", "--stam=us", "--write-rea=o.pcap", "--mod", "m.so", "f"});
    ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.error;
    EXPECT_TRUE(parsed.options.verbose && parsed.options.redecode && parsed.options.stats);
    EXPECT_EQ(parsed.options.stamp, StampUnit::Microseconds);
    EXPECT_EQ(parsed.options.writeReassembled, "o.pcap");
    EXPECT_EQ(parsed.options.modulePath, "m.so");
    // --st names --stats and --stamp.
    const ParsedCommandLine ambiguous = Parse({"--st", "f"});
    EXPECT_EQ(ambiguous.outcome, Outcome::UsageError);
    EXPECT_EQ(ambiguous.error, "option --st is ambiguous (--stats, --stamp)");
}

TEST(Options, ReadOptionNamesTheCapture)
{
    const ParsedCommandLine parsed = Parse({"-r", "in.pcap", "-q"});
    ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.error;
    EXPECT_EQ(parsed.options.input, "in.pcap");
    EXPECT_EQ(Parse({"-rin.pcap"}).options.input, "in.pcap");
    EXPECT_EQ(Parse({"-r", "a.pcap", "udp"}).options.filter, "udp");
}

TEST(Options, TheWordsAfterTheCaptureAreItsFilterAsInTcpdump)
{
    const ParsedCommandLine trailing = Parse({"f.pcap", "host", "10.0.0.1", "and", "udp"});
    ASSERT_EQ(trailing.outcome, Outcome::Run) << trailing.error;
    EXPECT_EQ(trailing.options.input, "f.pcap");
    EXPECT_EQ(trailing.options.filter, "host 10.0.0.1 and udp");
    // Options may still come between the words, as getopt lets them.
    const ParsedCommandLine mixed = Parse({"f.pcap", "-q", "icmp"});
    EXPECT_TRUE(mixed.options.quiet);
    EXPECT_EQ(mixed.options.filter, "icmp");
    EXPECT_EQ(Parse({"-f", "udp port 53", "f"}).options.filter, "udp port 53");
    EXPECT_EQ(Parse({"--filt=icmp", "f"}).options.filter, "icmp");
    EXPECT_EQ(Parse({"f"}).options.filter, "");
}

TEST(Options, LiveUseSelectionAndTheShownFramesFile)
{
    const ParsedCommandLine parsed = Parse({"-lqw", "shown.pcap", "--on=reassembled,gre", "f"});
    ASSERT_EQ(parsed.outcome, Outcome::Run) << parsed.error;
    EXPECT_TRUE(parsed.options.flushEachFrame);
    EXPECT_TRUE(parsed.options.quiet);
    EXPECT_EQ(parsed.options.writeShown, "shown.pcap");
    EXPECT_FALSE(parsed.options.only.SelectsEverything());
    EXPECT_EQ(Parse({"-wshown.pcap", "f"}).options.writeShown, "shown.pcap");
    const tsp::ipdecode::Options plain = Parse({"f"}).options;
    EXPECT_FALSE(plain.flushEachFrame);
    EXPECT_TRUE(plain.only.SelectsEverything());
    EXPECT_EQ(plain.writeShown, "");
}

TEST(Options, NoNameResolutionIsAcceptedAndChangesNothing)
{
    const ParsedCommandLine with = Parse({"-n", "-c", "3", "f"});
    const ParsedCommandLine without = Parse({"-c", "3", "f"});
    ASSERT_EQ(with.outcome, Outcome::Run) << with.error;
    EXPECT_EQ(with.options.frameLimit, without.options.frameLimit);
    EXPECT_EQ(with.options.input, without.options.input);
    EXPECT_EQ(Parse({"-nq", "f"}).options.quiet, true);
}

TEST(Options, VersionNeedsNoCaptureAndNamesTheModule)
{
    const ParsedCommandLine parsed = Parse({"--version", "--module", "/opt/m.so"});
    ASSERT_EQ(parsed.outcome, Outcome::Version) << parsed.error;
    const std::string text = tsp::ipdecode::VersionText(parsed.options);
    EXPECT_EQ(text.rfind("ipdecode ", 0), 0u) << text;
    EXPECT_NE(text.find("module: /opt/m.so\n"), std::string::npos) << text;
    EXPECT_NE(tsp::ipdecode::VersionText(Parse({"--version"}).options).find("/../" TSP_INSTALL_MODULE),
              std::string::npos);
}

TEST(Options, HelpListsEveryOptionOfTheParser)
{
    const std::string help = tsp::ipdecode::HelpText();
    for (const char *name : {"-r FILE", "-c N", "-V, --verbose", "--json", "-q, --quiet", "--stats", "-n ",
                             "--summary-only", "--redecode", "--direction-net CIDR", "--stamp ms|us|frame",
                             "--module PATH", "--write-reassembled OUT", "--report OUT", "--shard K/N", "-j N", "-h, --help", "--version",
                             "-T text|fields|json", "-e FIELD", "-E NAME=VALUE", "-x ", "--help-fields"}) {
        EXPECT_NE(help.find(name), std::string::npos) << name;
    }
}

TEST(Options, FieldsOutputAndHexDump)
{
    const ParsedCommandLine fields = Parse({"-T", "fields", "-e", "ip.src", "-eip.id", "-E", "header=y", "f"});
    ASSERT_EQ(fields.outcome, Outcome::Run) << fields.error;
    EXPECT_TRUE(fields.options.fields);
    EXPECT_TRUE(fields.options.fieldsLayout.Header());
    EXPECT_FALSE(fields.options.json || fields.options.verbose || fields.options.hexDump);

    const ParsedCommandLine json = Parse({"-Tjson", "f"});
    ASSERT_EQ(json.outcome, Outcome::Run) << json.error;
    EXPECT_TRUE(json.options.json);
    EXPECT_FALSE(json.options.fields);

    const ParsedCommandLine text = Parse({"-T", "text", "-Vx", "f"});
    ASSERT_EQ(text.outcome, Outcome::Run) << text.error;
    EXPECT_TRUE(text.options.verbose && text.options.hexDump);
    EXPECT_FALSE(text.options.json || text.options.fields);

    EXPECT_EQ(Parse({"--help-fields"}).outcome, Outcome::HelpFields);
}

struct UsageCase {
    const char *name;
    std::vector<std::string> arguments;
    const char *error;
};

void PrintTo(const UsageCase &c, std::ostream *out) { *out << c.name; }

class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrorTest, IsRefusedWithItsReason)
{
    const ParsedCommandLine parsed = Parse(GetParam().arguments);
    EXPECT_EQ(parsed.outcome, Outcome::UsageError);
    EXPECT_EQ(parsed.error, GetParam().error);
}

const UsageCase kUsageCases[] = {
    {"no_file", {"-V"}, "no capture file given"},
    {"filter_twice", {"-f", "udp", "a", "icmp"}, "a filter with -f and another after the capture; give one"},
    {"filter_empty", {"-f", "", "a"}, "-f needs a filter expression"},
    {"only_unknown", {"--only=rejected,dupes", "a"},
     "--only: 'dupes' is none of rejected,truncated,duplicate,fragments,reassembled,gre"},
    {"write_shown_empty", {"-w", "", "a"}, "-w needs a file name"},
    {"unknown_long", {"--frobnicate", "f"}, "unknown option --frobnicate"},
    {"unknown_short", {"-k", "f"}, "unknown option -k"},
    {"value_on_a_flag", {"--json=yes", "f"}, "option --json takes no value"},
    {"count_missing", {"f", "-c"}, "option -c needs a value"},
    {"count_zero", {"-c", "0", "f"}, "-c needs a frame count of 1 or more, not '0'"},
    {"count_not_a_number", {"-c", "ten", "f"}, "-c needs a frame count of 1 or more, not 'ten'"},
    {"count_negative", {"-c", "-3", "f"}, "-c needs a frame count of 1 or more, not '-3'"},
    {"stamp_unknown", {"--stamp", "ns", "f"}, "--stamp takes ms, us or frame, not 'ns'"},
    {"net_malformed", {"--direction-net", "10.0.0/8", "f"},
     "--direction-net needs an IPv4 network such as 10.0.0.0/8, not '10.0.0/8'"},
    {"net_prefix_too_long", {"--direction-net=10.0.0.0/33", "f"},
     "--direction-net needs an IPv4 network such as 10.0.0.0/8, not '10.0.0.0/33'"},
    {"module_empty", {"--module=", "f"}, "--module needs a file name"},
    {"jobs_too_many", {"-j", "257", "f"},
     "-j needs a number of worker processes from 0 (one per core) to 256, not '257'"},
    {"jobs_with_write_shown", {"-j", "4", "-w", "o.pcap", "f"}, "-j cannot go with -w"},
    {"jobs_with_live_flushing", {"-lj4", "f"}, "-j cannot go with -l"},
    {"jobs_with_shard", {"-j", "2", "--shard", "0/2", "f"}, "-j cannot go with --shard"},
    {"shard_past_the_count", {"--shard", "3/3", "f"},
     "--shard needs K/N with 0 <= K < N <= 4096, such as 0/4, not '3/3'"},
    {"write_empty", {"--write-reassembled=", "f"}, "--write-reassembled needs a file name"},
    {"report_empty", {"--report=", "f"}, "--report needs a file name"},
    {"re_names_two", {"--re=x", "f"}, "option --re is ambiguous (--redecode, --report, --report-data, --report-from)"},
    {"quiet_and_verbose", {"-q", "-V", "f"}, "-q shows nothing per frame, so it cannot go with -V"},
    {"quiet_and_json", {"-q", "--json", "f"},
     "-q shows nothing per frame, so it cannot go with --json (but it can with --json --stats)"},
    {"unknown_in_a_bundle", {"-qk", "f"}, "unknown option -k"},
    {"unknown_after_a_long_one", {"--json", "-Vk", "f"}, "unknown option -k"},
    {"format_unknown", {"-T", "pdml", "f"}, "-T takes text, fields or json, not 'pdml'"},
    {"fields_without_a_field", {"-T", "fields", "f"},
     "-T fields needs a field to show: -e FIELD (--help-fields lists them)"},
    {"field_unknown", {"-T", "fields", "-e", "ip.src", "-e", "ip.source", "f"},
     "-e: no field 'ip.source' (--help-fields lists them)"},
    {"field_without_fields_output", {"-e", "ip.src", "f"}, "-e needs -T fields"},
    {"field_option_without_fields_output", {"-E", "header=y", "f"}, "-E needs -T fields"},
    {"field_option_unknown", {"-Tfields", "-eip.src", "-E", "escape=y", "f"},
     "-E escape=y: no such option (header, separator, occurrence, aggregator or quote)"},
    {"field_option_without_a_value", {"-Tfields", "-eip.src", "-E", "header", "f"},
     "-E header: needs NAME=VALUE (header, separator, occurrence, aggregator or quote)"},
    {"field_separator_of_two", {"-Tfields", "-eip.src", "-E", "separator=;;", "f"},
     "-E separator=;;: separator takes /t, /s or one character"},
    {"field_header_maybe", {"-Tfields", "-eip.src", "-Eheader=maybe", "f"}, "-E header=maybe: header takes y or n"},
    {"field_quote_unknown", {"-Tfields", "-eip.src", "-Equote=b", "f"},
     "-E quote=b: quote takes d (double), s (single) or n (none)"},
    {"field_occurrence_unknown", {"-Tfields", "-eip.src", "-Eoccurrence=2", "f"},
     "-E occurrence=2: occurrence takes f (first), l (last) or a (all)"},
    {"fields_and_verbose", {"-V", "-T", "fields", "-e", "ip.src", "f"}, "-T fields cannot go with -V"},
    {"fields_and_json", {"--json", "-T", "fields", "-e", "ip.src", "f"}, "-T fields cannot go with --json"},
    {"fields_and_hex_dump", {"-x", "-T", "fields", "-e", "ip.src", "f"}, "-T fields cannot go with -x"},
    {"hex_dump_and_json", {"-x", "-T", "json", "f"}, "-x cannot go with --json"},
    {"hex_dump_and_quiet", {"-xq", "f"}, "-x cannot go with -q"},
    {"value_on_a_prefixed_flag", {"--verb=1", "f"}, "option --verbose takes no value"},
    {"long_value_missing", {"f", "--module"}, "option --module needs a value"},
    {"read_empty", {"-r", ""}, "-r needs a file name"},
    {"read_twice", {"-r", "a.pcap", "-r", "b.pcap"}, "one capture at a time: -r a.pcap and -r b.pcap"},
    {"read_twice_glued_with_a_filter", {"-ra.pcap", "-q", "-rb.pcap", "udp"},
     "one capture at a time: -r a.pcap and -r b.pcap"},
    {"capture_to_standard_output_with_frame_lines", {"--write-reassembled", "-", "f"},
     "--write-reassembled - puts the capture on standard output, so it needs -q"},
    {"capture_to_standard_output_with_the_table", {"-q", "--stats", "--write-reassembled=-", "f"},
     "--write-reassembled - puts the capture on standard output, so it needs -q and cannot go with --stats"},
    {"write_shown_to_output_with_lines", {"-w", "-", "a"}, "-w - puts the capture on standard output, so it needs -q"},
    {"both_captures_to_output", {"-q", "-w", "-", "--write-reassembled=-", "a"},
     "-w - and --write-reassembled - cannot both have standard output"},
};

INSTANTIATE_TEST_SUITE_P(Options, UsageErrorTest, ::testing::ValuesIn(kUsageCases),
                         [](const ::testing::TestParamInfo<UsageCase> &param) { return std::string(param.param.name); });

struct NetCase {
    const char *text;
    bool valid;
    std::uint32_t address;
    std::uint32_t mask;
};

TEST(Ipv4Net, ParsesCidrAndBareAddresses)
{
    const NetCase cases[] = {
        {"10.0.0.0/8", true, 0x0A000000, 0xFF000000},
        {"10.1.2.3/8", true, 0x0A000000, 0xFF000000},  // host bits cleared
        {"192.168.1.7", true, 0xC0A80107, 0xFFFFFFFF},
        {"0.0.0.0/0", true, 0, 0},
        {"255.255.255.255/32", true, 0xFFFFFFFF, 0xFFFFFFFF},
        {"1.2.3.4/31", true, 0x01020304, 0xFFFFFFFE},
        {"256.0.0.0/8", false, 0, 0},
        {"1.2.3/24", false, 0, 0},
        {"1.2.3.4.5", false, 0, 0},
        {"1.2.3.4/", false, 0, 0},
        {"1.2.3.4/x", false, 0, 0},
        {"a.b.c.d", false, 0, 0},
        {"", false, 0, 0},
        {"1..2.3", false, 0, 0},
    };
    for (const NetCase &c : cases) {
        const std::optional<tsp::ipdecode::Ipv4Net> net = tsp::ipdecode::ParseIpv4Net(c.text);
        ASSERT_EQ(net.has_value(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(net->address, c.address) << c.text;
            EXPECT_EQ(net->mask, c.mask) << c.text;
        }
    }
}

TEST(Ipv4Net, DirectionFromTheHeaderAddresses)
{
    const tsp::ipdecode::Ipv4Net net = *tsp::ipdecode::ParseIpv4Net("10.0.0.0/8");
    auto header = [](std::uint32_t source, std::uint32_t destination) {
        std::vector<std::uint8_t> h(20, 0);
        for (int i = 0; i < 4; ++i) {
            h[12 + i] = static_cast<std::uint8_t>(source >> (24 - 8 * i));
            h[16 + i] = static_cast<std::uint8_t>(destination >> (24 - 8 * i));
        }
        return h;
    };
    const auto outgoing = header(0x0A000001, 0xC0000201);
    const auto incoming = header(0xC0000201, 0x0A000001);
    const auto inside = header(0x0A000001, 0x0A000002);
    const auto elsewhere = header(0xC0000201, 0xC0000202);
    EXPECT_EQ(tsp::ipdecode::DirectionOf(net, outgoing.data(), outgoing.size()), 2);   // uplink
    EXPECT_EQ(tsp::ipdecode::DirectionOf(net, incoming.data(), incoming.size()), 1);   // downlink
    EXPECT_EQ(tsp::ipdecode::DirectionOf(net, inside.data(), inside.size()), 2);       // the source decides
    EXPECT_EQ(tsp::ipdecode::DirectionOf(net, elsewhere.data(), elsewhere.size()), 0);
    // Addresses not captured: no direction, and nothing read past the bytes.
    EXPECT_EQ(tsp::ipdecode::DirectionOf(net, outgoing.data(), 19), 0);
    EXPECT_EQ(tsp::ipdecode::DirectionOf(net, nullptr, 0), 0);
}

} // namespace
