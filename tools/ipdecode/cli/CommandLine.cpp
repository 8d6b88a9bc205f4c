#include "CommandLine.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>
#include <string_view>

#include "CpuCount.h"
#include "ModulePath.h"

namespace tsp::ipdecode {

namespace {

// Every option once: the parser's getopt tables and the help text are both
// made from this. A new option is a row here and a case in Apply.
enum OptionId : int {
    kHeading = 0,  // a row that only starts a section of the help
    kCount = 'c',
    kField = 'e',
    kFieldOption = 'E',
    kFilter = 'f',
    kHelp = 'h',
    kJobs = 'j',
    kFlushEachFrame = 'l',
    kNoNames = 'n',
    kQuiet = 'q',
    kRead = 'r',
    kFormat = 'T',
    kVerbose = 'V',
    kWriteShown = 'w',
    kHexDump = 'x',
    // Long-only options, numbered past every character.
    kJson = 256,
    kStats,
    kSummaryOnly,
    kRedecode,
    kDirectionNet,
    kStamp,
    kModule,
    kWriteReassembled,
    kOnly,
    kReport,
    kReportData,
    kReportFrom,
    kExpertData,
    kVersion,
    kShard,
    kHelpFields,
    kWriteRetransmissions,
    kNoGreInner,
};

// -T's choices, as the help shows them and the bash completion reads them.
constexpr std::string_view kFormats = "text|fields|json";

// --only's value in the help: its choices, then ",..." for a list of them.
constexpr auto kOnlyValue = [] {
    constexpr std::string_view kList = ",...";
    std::array<char, FrameSelection::kChoices.size() + kList.size() + 1> text{};
    std::ranges::copy(kList, std::ranges::copy(FrameSelection::kChoices, text.begin()).out);
    return text;
}();

struct OptionSpec {
    OptionId id;
    const char *longName;  // nullptr: a short option only
    const char *value;     // the value's name in the help; nullptr: takes none
    const char *help;      // lines separated by '\n'
};

constexpr OptionSpec kOptions[] = {
    {kHeading, nullptr, nullptr, "Input:"},
    {kRead, nullptr, "FILE", "read the capture FILE (as the plain argument does)"},
    {kCount, nullptr, "N", "stop after N frames (that pass the filter)"},
    {kFilter, "filter", "EXPR", "decode only the frames that match the capture\nfilter EXPR (libpcap's language, as in tcpdump;\nthe words after CAPTURE are one too). A port\nfilter also drops the later fragments of a\ndatagram: they carry no port"},

    {kHeading, nullptr, nullptr, "Output (one line per frame unless told otherwise):"},
    {kVerbose, "verbose", nullptr, "every attribute by name with its value, ipdecode's\nown findings and the module's decode text; the\nstatistics at the end"},
    {kJson, "json", nullptr, "JSON Lines: one object per frame (with -V, the\ndecode text as well); with --stats, the\nstatistics as one last object"},
    {kQuiet, "quiet", nullptr, "nothing per frame"},
    {kFormat, nullptr, kFormats.data(), "text: the line or -V (the default); json: as\n--json; fields: one line of the -e fields per\nframe, tab-separated, as tshark -T fields"},
    {kField, nullptr, "FIELD", "with -T fields, a field to show (ip.src, ip.id,\nframe.number, ipdecode.marks, ...; given again,\none more); --help-fields lists them"},
    {kFieldOption, nullptr, "NAME=VALUE", "how -T fields lays its lines out, as tshark:\nheader=y|n, separator=/t|/s|CHAR,\nquote=d|s|n, occurrence=f|l|a (the first, last\nor all values of a field), aggregator=CHAR\n(between those values; default ,)"},
    {kHexDump, nullptr, nullptr, "after each frame's line or -V, its bytes as\noffset, hex and ASCII, and those of a datagram\nit completed, as tshark -x"},
    {kStats, "stats", nullptr, "the datagrams left incomplete, the statistics and\nthe top flows at the end"},
    {kOnly, "only", kOnlyValue.data(), "show only the frames that are any of these,\ncomma-separated (every frame is still decoded)"},
    {kWriteShown, nullptr, "OUT", "write the frames shown, unchanged, to the pcap\nOUT (with the capture's link type, time stamps\nand snap length)"},
    {kFlushEachFrame, nullptr, nullptr, "write each frame's output at once (the default\nwhen the capture comes from a pipe or standard\ninput, or the output goes to a terminal)"},
    {kNoNames, nullptr, nullptr, "accepted and ignored: no address is ever resolved"},

    {kHeading, nullptr, nullptr, "Decoding:"},
    {kJobs, nullptr, "N", "decode with N worker processes, each taking the\nflows of one shard (see --shard), their output\nmerged into the capture's frame order: the same\nlines, JSON and written datagrams as one process,\nthe statistics summed, the report's data\nmerged. 0: one per CPU it may use. Not with -w,\n-l or --shard, nor with a capture filter and\n--report, --report-data or --expert-data"},
    {kShard, "shard", "K/N", "decode only the frames of shard K (0 to N-1) of N:\nthose whose flow {protocol, source, destination}\nhashes to K (32-bit FNV-1a over the protocol byte\nand the two addresses as in the header, modulo\nN); frames without readable IPv4 addresses are\nshard 0's. The N shards together show every frame\nonce, each with the whole capture's numbers; the\nothers are only counted"},
    {kSummaryOnly, "summary-only", nullptr, "the module's quick header-summary path"},
    {kNoGreInner, "no-gre-inner", nullptr, "leave a GRE payload the module hands on as it is:\nno GRE header read, no IPv4 inside decoded"},
    {kRedecode, "redecode", nullptr, "decode every message a second time from the\nattributes stored in the first pass, and show it"},
    {kDirectionNet, "direction-net", "CIDR", "packets from inside CIDR are uplink, packets to it\ndownlink; the module then reports the direction"},
    {kStamp, "stamp", "ms|us|frame", "what the module's message time stamp counts:\ncapture time in ms (default) or us, or the frame\nnumber (the duplicate window is 100 of these)"},
    {kModule, "module", "PATH", "the decoder module to load (default: the one\nbuilt beside ipdecode, in ../lib/ARCH/tsp-ipv4/)"},
    {kWriteReassembled, "write-reassembled", "OUT", "write every message whose contents the module\nreplaced (a reassembled datagram, its IPv4 header\nmade the whole datagram's) to the pcap OUT"},
    {kWriteRetransmissions, "write-retransmissions", nullptr, "with --write-reassembled: also the datagrams rebuilt\nagain from a second copy of their fragments (same\nkey, same bytes), which are otherwise left out"},
    {kReport, "report", "OUT", "write an HTML report of the capture to OUT: one\nself-contained page of statistics, expert\ninformation, IO graph, histograms, conversations,\ntop flows and notable datagrams"},
    {kReportData, "report-data", "OUT", "write what the report is drawn from to OUT, as\nversioned JSON, for --report-from (with --report,\nit names that page for the set's table)"},
    {kExpertData, "expert-data", "OUT", "write the report's expert list alone to OUT, as\nversioned JSON: every kind of mark with its\nseverity, count and first frames, the datagrams\nleft incomplete among them; gathered at next to\nnothing, where --report-data costs a fifth more"},
    {kReportFrom, "report-from", "FILE", "no capture: merge the report data files named in\nFILE (one a line; - for standard input) into the\nreport of their set, written with --report OUT\n(and its data with --report-data OUT)"},

    {kHeading, nullptr, nullptr, ""},
    {kHelp, "help", nullptr, "this text"},
    {kHelpFields, "help-fields", nullptr, "the fields of -T fields, each with what it holds"},
    {kVersion, "version", nullptr, "the version, and the module that would be loaded"},
};

bool HasShortName(const OptionSpec &spec) { return spec.id != kHeading && spec.id < 256; }

// "-c" or "--stamp": how messages name an option.
std::string DisplayName(const OptionSpec &spec)
{
    return HasShortName(spec) ? std::string("-") + static_cast<char>(spec.id) : std::string("--") + spec.longName;
}

const OptionSpec *SpecOf(int id)
{
    for (const OptionSpec &spec : kOptions) {
        if (spec.id != kHeading && spec.id == id) {
            return &spec;
        }
    }
    return nullptr;
}

// getopt_long's tables, built from kOptions. The leading ':' makes a
// missing value its own answer, and '+' is left out so that options may
// follow the capture file.
struct GetoptTables {
    std::string shortOptions = ":";
    std::vector<option> longOptions;

    GetoptTables()
    {
        for (const OptionSpec &spec : kOptions) {
            if (spec.id == kHeading) {
                continue;
            }
            if (HasShortName(spec)) {
                shortOptions += static_cast<char>(spec.id);
                if (spec.value != nullptr) {
                    shortOptions += ':';
                }
            }
            if (spec.longName != nullptr) {
                longOptions.push_back({spec.longName, spec.value != nullptr ? required_argument : no_argument,
                                       nullptr, spec.id});
            }
        }
        longOptions.push_back({nullptr, 0, nullptr, 0});
    }
};

std::optional<std::uint64_t> ParseCount(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0) {
        return std::nullopt;
    }
    return value;
}

// -j's count; 0 is one per CPU the process may use.
std::optional<unsigned> ParseJobs(std::string_view text)
{
    constexpr unsigned kMaxJobs = 256;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > kMaxJobs) {
        return std::nullopt;
    }
    if (value == 0) {
        value = std::min(UsableCpus(), kMaxJobs);
    }
    return value;
}

std::optional<StampUnit> ParseStamp(std::string_view text)
{
    if (text == "ms") {
        return StampUnit::Milliseconds;
    }
    if (text == "us") {
        return StampUnit::Microseconds;
    }
    if (text == "frame") {
        return StampUnit::Frame;
    }
    return std::nullopt;
}

// What the command line holds besides the options themselves.
struct Parse {
    ParsedCommandLine result;
    std::vector<std::string> operands;  // -r's file first, then the plain arguments
    std::optional<std::string> readFile;  // -r's, to refuse a second one
    std::string_view format;              // -T's
    bool fieldOptions = false;            // -E given
    bool help = false;
    bool helpFields = false;
    bool version = false;
};

// A value as it is, where any but an empty one will do (a file name).
std::optional<std::string> NonEmpty(const std::string &value)
{
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

// Every option's value goes through here: what parsing it gave is stored
// in field, or, where it gave nothing, error is the message.
template <typename Field, typename Value>
std::optional<std::string> Store(Field &field, std::optional<Value> parsed, std::string error)
{
    if (!parsed) {
        return error;
    }
    field = std::move(*parsed);
    return std::nullopt;
}

// Applies one option to parse; an error message, or nothing.
std::optional<std::string> Apply(OptionId id, const std::string &value, Parse &parse)
{
    Options &o = parse.result.options;
    switch (id) {
    case kHelp: parse.help = true; break;
    case kHelpFields: parse.helpFields = true; break;
    case kHexDump: o.hexDump = true; break;
    case kFormat:
        for (std::string_view choices = kFormats; !choices.empty();) {
            const std::string_view choice = choices.substr(0, choices.find('|'));
            if (choice == value) {
                parse.format = choice;
                return std::nullopt;
            }
            choices.remove_prefix(std::min(choices.size(), choice.size() + 1));
        }
        return "-T takes text, fields or json, not '" + value + "'";
    case kField: return o.fieldsLayout.Add(value);
    case kFieldOption: parse.fieldOptions = true; return o.fieldsLayout.Set(value);
    case kVersion: parse.version = true; break;
    case kVerbose: o.verbose = true; break;
    case kJson: o.json = true; break;
    case kQuiet: o.quiet = true; break;
    case kStats: o.stats = true; break;
    case kNoNames: break;
    case kSummaryOnly: o.summaryOnly = true; break;
    case kRedecode: o.redecode = true; break;
    case kNoGreInner: o.greInner = false; break;
    case kFlushEachFrame: o.flushEachFrame = true; break;
    case kRead: {
        std::string file;
        if (std::optional<std::string> error = Store(file, NonEmpty(value), "-r needs a file name")) {
            return error;
        }
        // A second -r would otherwise become the first one's filter.
        if (parse.readFile) {
            return "one capture at a time: -r " + *parse.readFile + " and -r " + file;
        }
        parse.readFile = file;
        parse.operands.insert(parse.operands.begin(), std::move(file));
        break;
    }
    case kCount:
        return Store(o.frameLimit, ParseCount(value), "-c needs a frame count of 1 or more, not '" + value + "'");
    case kModule: return Store(o.modulePath, NonEmpty(value), "--module needs a file name");
    case kStamp: return Store(o.stamp, ParseStamp(value), "--stamp takes ms, us or frame, not '" + value + "'");
    case kDirectionNet:
        return Store(o.directionNet, ParseIpv4Net(value),
                     "--direction-net needs an IPv4 network such as 10.0.0.0/8, not '" + value + "'");
    case kWriteReassembled:
        return Store(o.writeReassembled, NonEmpty(value), "--write-reassembled needs a file name");
    case kWriteRetransmissions: o.writeRetransmissions = true; break;
    case kWriteShown: return Store(o.writeShown, NonEmpty(value), "-w needs a file name");
    case kFilter: return Store(o.filter, NonEmpty(value), "-f needs a filter expression");
    case kOnly: {
        std::string error;
        std::optional<FrameSelection> selection = FrameSelection::Parse(value, error);
        return Store(o.only, std::move(selection), std::move(error));
    }
    case kReport: return Store(o.report, NonEmpty(value), "--report needs a file name");
    case kReportData: return Store(o.reportData, NonEmpty(value), "--report-data needs a file name");
    case kExpertData: return Store(o.expertData, NonEmpty(value), "--expert-data needs a file name");
    case kReportFrom: return Store(o.reportFrom, NonEmpty(value), "--report-from needs a list file name (- for standard input)");
    case kJobs:
        return Store(o.jobs, ParseJobs(value),
                     "-j needs a number of worker processes from 0 (one per core) to 256, not '" + value + "'");
    case kShard:
        return Store(o.shard, ParseShard(value),
                     "--shard needs K/N with 0 <= K < N <= 4096, such as 0/4, not '" + value + "'");
    case kHeading: break;
    }
    return std::nullopt;
}

// The long options whose names start with typed ("--st" names two).
std::vector<const OptionSpec *> LongOptionsStartingWith(std::string_view typed)
{
    std::vector<const OptionSpec *> matches;
    for (const OptionSpec &spec : kOptions) {
        if (spec.longName != nullptr && std::string_view(spec.longName).substr(0, typed.size()) == typed) {
            matches.push_back(&spec);
        }
    }
    return matches;
}

// getopt_long's '?' as one line: an unknown or ambiguous option, or a
// value given to an option that takes none. optionCode tells them apart:
// a known option (a long one given a value), a character no option has
// (an unknown short option), or 0 (a long option that names none or
// several; getopt_long has then moved past it, so typed is that argument).
std::string RefusedOption(const std::string &typed, int optionCode)
{
    if (const OptionSpec *spec = SpecOf(optionCode); spec != nullptr && spec->longName != nullptr) {
        return "option --" + std::string(spec->longName) + " takes no value";
    }
    if (optionCode != 0) {
        return std::string("unknown option -") + static_cast<char>(optionCode);
    }
    const std::string name = typed.substr(0, typed.find('='));
    const std::vector<const OptionSpec *> matches =
        LongOptionsStartingWith(std::string_view(name).substr(std::min<std::size_t>(2, name.size())));
    if (matches.size() > 1) {
        std::string names;
        for (const OptionSpec *match : matches) {
            names += (names.empty() ? "" : ", ") + std::string("--") + match->longName;
        }
        return "option " + name + " is ambiguous (" + names + ")";
    }
    return "unknown option " + name;
}

// The option whose value is missing, named as the user typed it.
std::string MissingValue(const std::string &argument, int optionCode)
{
    const OptionSpec *spec = SpecOf(optionCode);
    if (argument.rfind("--", 0) == 0 && spec != nullptr && spec->longName != nullptr) {
        return "option --" + std::string(spec->longName) + " needs a value";
    }
    return "option " + (spec != nullptr ? DisplayName(*spec) : std::string("-") + static_cast<char>(optionCode)) +
           " needs a value";
}

ParsedCommandLine UsageError(std::string message)
{
    ParsedCommandLine result;
    result.outcome = ParsedCommandLine::Outcome::UsageError;
    result.error = std::move(message);
    return result;
}

// Step 1: every option through getopt_long, in order; the plain arguments
// are collected as operands. Help stops at once.
std::optional<std::string> ReadOptions(const std::vector<std::string> &arguments, Parse &parse)
{
    static const GetoptTables tables;
    std::vector<std::string> storage;
    storage.reserve(arguments.size() + 1);
    storage.emplace_back("ipdecode");
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char *> argv;
    for (std::string &argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    // optind 0 restarts glibc's getopt from scratch; opterr 0 keeps its own
    // messages away, since ours name the option the way the table does.
    optind = 0;
    opterr = 0;
    for (;;) {
        const int code = getopt_long(argc, argv.data(), tables.shortOptions.c_str(), tables.longOptions.data(), nullptr);
        if (code == -1) {
            break;
        }
        const std::string typed = argv[static_cast<std::size_t>(optind) - 1];
        if (code == '?') {
            return RefusedOption(typed, optopt);
        }
        if (code == ':') {
            return MissingValue(typed, optopt);
        }
        if (std::optional<std::string> error = Apply(static_cast<OptionId>(code), optarg != nullptr ? optarg : "", parse)) {
            return error;
        }
        if (parse.help || parse.helpFields) {
            return std::nullopt;
        }
    }
    for (int i = optind; i < argc; ++i) {
        parse.operands.emplace_back(argv[static_cast<std::size_t>(i)]);
    }
    return std::nullopt;
}

// Step 2: the operands name the capture; any after it are the capture
// filter, as tcpdump takes one.
std::optional<std::string> TakeInput(Parse &parse)
{
    // The report of a set reads report data, not a capture.
    if (!parse.result.options.reportFrom.empty()) {
        if (!parse.operands.empty()) {
            return "--report-from reads no capture, but '" + parse.operands.front() + "' was given";
        }
        return std::nullopt;
    }
    if (parse.operands.empty()) {
        return "no capture file given";
    }
    Options &o = parse.result.options;
    o.input = parse.operands.front();
    if (parse.operands.size() > 1) {
        if (!o.filter.empty()) {
            return "a filter with -f and another after the capture; give one";
        }
        for (std::size_t i = 1; i < parse.operands.size(); ++i) {
            o.filter += (i > 1 ? " " : "") + parse.operands[i];
        }
    }
    return std::nullopt;
}

// Step 3: -T, and what -e, -E and -x need.
std::optional<std::string> TakeFormat(Parse &parse)
{
    Options &o = parse.result.options;
    o.json = o.json || parse.format == "json";
    o.fields = parse.format == "fields";
    if (o.fields) {
        if (o.fieldsLayout.Empty()) {
            return std::string("-T fields needs a field to show: -e FIELD (--help-fields lists them)");
        }
        for (const auto &[option, given] : {std::pair{"--json", o.json}, std::pair{"-V", o.verbose},
                                            std::pair{"-x", o.hexDump}, std::pair{"-q", o.quiet}}) {
            if (given) {
                return std::string("-T fields cannot go with ") + option;
            }
        }
    } else if (!o.fieldsLayout.Empty() || parse.fieldOptions) {
        return std::string(!o.fieldsLayout.Empty() ? "-e" : "-E") + " needs -T fields";
    }
    if (o.hexDump && (o.json || o.quiet)) {
        return std::string("-x cannot go with ") + (o.json ? "--json" : "-q");
    }
    return std::nullopt;
}

// Step 4: options that cannot go together.
std::optional<std::string> CheckCombinations(const Options &o)
{
    if (!o.reportFrom.empty() && o.report.empty() && o.reportData.empty()) {
        return std::string("--report-from needs --report OUT for the page of the set, or --report-data OUT");
    }
    if (!o.reportFrom.empty() && !o.expertData.empty()) {
        return std::string("--expert-data is written by a capture's run, not with --report-from");
    }
    // --json with --stats still has the statistics to write.
    if (o.quiet && (o.verbose || (o.json && !o.stats))) {
        return std::string("-q shows nothing per frame, so it cannot go with ") +
               (o.verbose ? "-V" : "--json (but it can with --json --stats)");
    }
    if (o.jobs > 1) {
        // Each worker would write its own part of these; --shard is what
        // -j hands each worker.
        for (const auto &[option, given] : {std::pair{"-w", !o.writeShown.empty()}, std::pair{"-l", o.flushEachFrame},
                                            std::pair{"--shard", !o.shard.IsWholeCapture()}}) {
            if (given) {
                return std::string("-j cannot go with ") + option;
            }
        }
        // A worker's report counts from the capture's first frame, not the
        // first that passes the filter, which only another worker may see.
        const bool reports = !o.report.empty() || !o.reportData.empty() || !o.expertData.empty();
        if (reports && !o.filter.empty()) {
            return std::string("-j cannot go with a capture filter and --report, --report-data or --expert-data");
        }
    }
    if (o.writeReassembled == "-" && o.writeShown == "-") {
        return std::string("-w - and --write-reassembled - cannot both have standard output");
    }
    for (const auto &[option, path] : {std::pair{"--write-reassembled", &o.writeReassembled}, std::pair{"-w", &o.writeShown}}) {
        if (*path == "-" && (!o.quiet || o.stats)) {
            // Text in the middle of the capture would spoil it.
            return std::string(option) + " - puts the capture on standard output, so it needs -q" +
                   (o.stats ? " and cannot go with --stats" : "");
        }
    }
    return std::nullopt;
}

// "  -V, --verbose", "      --json", "  -c N": the left column of the help.
std::string HelpName(const OptionSpec &spec)
{
    std::string name = HasShortName(spec) ? std::string("  -") + static_cast<char>(spec.id) : "    ";
    if (spec.longName != nullptr) {
        name += HasShortName(spec) ? ", --" : "  --";
        name += spec.longName;
    }
    if (spec.value != nullptr) {
        name += ' ';
        name += spec.value;
    }
    return name;
}

} // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string> &arguments)
{
    Parse parse;
    if (std::optional<std::string> error = ReadOptions(arguments, parse)) {
        return UsageError(std::move(*error));
    }
    if (parse.help) {
        parse.result.outcome = ParsedCommandLine::Outcome::Help;
        return parse.result;
    }
    if (parse.helpFields) {
        parse.result.outcome = ParsedCommandLine::Outcome::HelpFields;
        return parse.result;
    }
    if (parse.version) {
        parse.result.outcome = ParsedCommandLine::Outcome::Version;
        return parse.result;
    }
    if (std::optional<std::string> error = TakeInput(parse)) {
        return UsageError(std::move(*error));
    }
    if (std::optional<std::string> error = TakeFormat(parse)) {
        return UsageError(std::move(*error));
    }
    if (std::optional<std::string> error = CheckCombinations(parse.result.options)) {
        return UsageError(std::move(*error));
    }
    parse.result.outcome = ParsedCommandLine::Outcome::Run;
    return parse.result;
}

std::string HelpText()
{
    // Help lines start at this column; a longer name gets a line of its own.
    constexpr std::size_t kHelpColumn = 26;
    std::string text = R"(Usage: ipdecode [OPTION]... CAPTURE [FILTER]
Decode every IPv4 packet of CAPTURE (pcap or pcapng, plain or compressed
with gzip, xz, zstd or bzip2; - for standard input) with the IPv4 decoder
module, one message per packet, as a protocol-analysis host does, and show
what the module found; FILTER, in libpcap's language, keeps the frames that
match it (as -f does). Long options may be shortened to any unambiguous
prefix; short ones bundle (-qc 100).
)";
    for (const OptionSpec &spec : kOptions) {
        if (spec.id == kHeading) {
            text += '\n';
            if (*spec.help != '\0') {
                text += spec.help;
                text += '\n';
            }
            continue;
        }
        std::string name = HelpName(spec);
        if (name.size() + 1 > kHelpColumn) {
            text += name + '\n';
            name.clear();
        }
        std::string_view help = spec.help;
        for (bool first = true; !help.empty() || first; first = false) {
            const std::size_t end = help.find('\n');
            const std::string_view line = help.substr(0, end);
            text += (first ? name : std::string()) ;
            text.append(kHelpColumn - (first ? name.size() : 0), ' ');
            text += line;
            text += '\n';
            help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
        }
    }
    text += R"(
Exit status: 0 when the whole capture was decoded, or the run was stopped
by SIGINT or SIGTERM, or its output pipe was closed (each ends the run as
the capture's end would; a SIGINT ignored when ipdecode started stays
ignored; a stop is said on standard error, in the statistics and in the
report); 1 for an input error (capture missing, unreadable, not a
capture, cut off, unsupported link type; module that cannot be loaded;
OUT that cannot be written; standard input or output closed where it is
read or written; memory that ran out); 2 for a usage error (a filter that
does not compile, an OUT that is the input capture or the same file as
another output).
)";
    return text;
}

std::string HelpFieldsText() { return FieldsHelpText(); }

std::string VersionText(const Options &options)
{
    const std::string module = ModuleToLoad(options.modulePath);
    return std::string("ipdecode ") + TSP_VERSION + "\nmodule: " +
           (module.empty() ? std::string("not found (name it with --module)") : module) + "\n";
}

} // namespace tsp::ipdecode
