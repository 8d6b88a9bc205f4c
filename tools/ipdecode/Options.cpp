/*
 * Turns the argument list into either a filled Options or a usage error, without printing or
 * exiting itself. ParseCommandLine takes arguments one by one from an ArgumentCursor, splits each
 * option into name and attached value, fetches a value where the name calls for one, and then
 * stores it. Checks that concern several arguments wait until the loop has ended, so the order of
 * options does not matter to them. The first error found ends the parse.
 */
#include "Options.h"

#include <charconv>
#include <string_view>

namespace ipdecode {

namespace {

// Builds a fresh result, so options already parsed are not handed back with the error.
ParsedCommandLine Error(std::string message)
{
    ParsedCommandLine result;
    result.outcome = ParsedCommandLine::Outcome::UsageError;
    result.error = std::move(message);
    return result;
}

// The whole text must be one decimal number: "10x" fails because end stops at the x, "-5" because
// the type is unsigned, and 18446744073709551616 because it overflows. Zero is refused too.
std::optional<std::uint64_t> ParseCount(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0) {
        return std::nullopt;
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

// Walks the arguments, handing out option values given either as the next
// argument or after '=' (long options) or glued on (-c10).
class ArgumentCursor {
public:
    explicit ArgumentCursor(const std::vector<std::string> &arguments) : arguments_(arguments) {}

    bool Done() const { return index_ >= arguments_.size(); }
    // Call it only while Done() is false; the index is not checked here.
    const std::string &Next() { return arguments_[index_++]; }

    // The value of option name: the text after '=' or the next argument.
    std::optional<std::string> Value(std::optional<std::string> attached)
    {
        // An attached value wins even when it is empty, so "--module=" yields an empty string and
        // does not take the next argument.
        if (attached) {
            return attached;
        }
        if (Done()) {
            return std::nullopt;
        }
        // The next argument is taken whatever it looks like: in "--module -q", "-q" becomes the
        // file name and is not read as an option.
        return Next();
    }

private:
    // A reference, so the argument list must outlive the cursor.
    const std::vector<std::string> &arguments_;
    std::size_t index_ = 0;
};

} // namespace

// When a value option is repeated, the last one given stands, as each simply assigns its field.
ParsedCommandLine ParseCommandLine(const std::vector<std::string> &arguments)
{
    ParsedCommandLine result;
    Options &o = result.options;
    std::vector<std::string> inputs;
    ArgumentCursor cursor(arguments);
    bool optionsEnded = false;

    while (!cursor.Done()) {
        const std::string argument = cursor.Next();
        // A lone "-" counts as an input here, before the option tests; after "--" every argument
        // does, even one such as "-q".
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            inputs.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Split "--name=value"; a short option may carry its value glued on.
        std::string name = argument;
        // "--stamp=us" becomes name "--stamp" with "us" attached, and "-c10" becomes "-c" with
        // "10". Without an attached value this stays empty, which differs from an attached empty
        // string.
        std::optional<std::string> attached;
        if (argument.rfind("--", 0) == 0) {
            if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
                name = argument.substr(0, equals);
                attached = argument.substr(equals + 1);
            }
        } else if (argument.size() > 2) {
            // Short options cannot be bundled: "-qV" splits into "-q" with "V" attached and is
            // then refused, as -q takes no value.
            name = argument.substr(0, 2);
            attached = argument.substr(2);
        }
        // This list must agree with the branches below that read *value: an option missing here
        // would reach its branch with no value to dereference.
        const bool takesValue = name == "-c" || name == "--module" || name == "--stamp" ||
                                name == "--direction-net" || name == "--write-reassembled";
        if (attached && !takesValue) {
            return Error("option " + name + " takes no value");
        }
        std::optional<std::string> value;
        if (takesValue) {
            value = cursor.Value(attached);
            if (!value) {
                return Error("option " + name + " needs a value");
            }
        }

        if (name == "-h" || name == "--help") {
            // Returns at once, so help needs no capture file and arguments after it are not looked
            // at; an error before it still comes first.
            result.outcome = ParsedCommandLine::Outcome::Help;
            return result;
        } else if (name == "-V" || name == "--verbose") {
            o.verbose = true;
        } else if (name == "--json") {
            o.json = true;
        } else if (name == "-q" || name == "--quiet") {
            o.quiet = true;
        } else if (name == "--summary-only") {
            o.summaryOnly = true;
        } else if (name == "--redecode") {
            o.redecode = true;
        } else if (name == "--stats") {
            o.stats = true;
        } else if (name == "-c") {
            const std::optional<std::uint64_t> count = ParseCount(*value);
            if (!count) {
                return Error("-c needs a frame count of 1 or more, not '" + *value + "'");
            }
            o.frameLimit = *count;
        } else if (name == "--module") {
            if (value->empty()) {
                return Error("--module needs a file name");
            }
            o.modulePath = *value;
        } else if (name == "--stamp") {
            const std::optional<StampUnit> unit = ParseStamp(*value);
            if (!unit) {
                return Error("--stamp takes ms, us or frame, not '" + *value + "'");
            }
            o.stamp = *unit;
        } else if (name == "--direction-net") {
            o.directionNet = ParseIpv4Net(*value);
            // An empty directionNet after parsing means the text was refused; the error result
            // leaves it behind.
            if (!o.directionNet) {
                return Error("--direction-net needs an IPv4 network such as 10.0.0.0/8, not '" + *value + "'");
            }
        } else if (name == "--write-reassembled") {
            if (value->empty()) {
                return Error("--write-reassembled needs a file name");
            }
            o.writeReassembled = *value;
        } else {
            return Error("unknown option " + name);
        }
    }

    // Standard input has to be asked for with "-"; leaving the capture out is an error.
    if (inputs.empty()) {
        return Error("no capture file given");
    }
    if (inputs.size() > 1) {
        return Error("one capture file at a time, got " + std::to_string(inputs.size()));
    }
    // Tested after the loop, so "-q --json" and "--json -q" fail alike. With both -V and --json
    // given, the message names -V.
    if (o.quiet && (o.verbose || o.json)) {
        return Error(std::string("-q shows nothing per frame, so it cannot go with ") +
                     (o.verbose ? "-V" : "--json"));
    }
    o.input = inputs.front();
    // Reached only when every check has passed.
    result.outcome = ParsedCommandLine::Outcome::Run;
    return result;
}

// Nothing ties this text to the parser: an option, default or exit status that changes in the code
// must be changed here by hand. The raw string keeps its line breaks and spacing as typed, so the
// columns are aligned in the source.
std::string HelpText()
{
    return R"(Usage: ipdecode [OPTION]... CAPTURE
Decode every IPv4 packet of CAPTURE (pcap or pcapng; - for standard input)
with the IPv4 decoder module, one message per packet, as a protocol-analysis
host does, and show what the module found.

Output (one line per frame unless told otherwise):
  -V, --verbose           every attribute by name with its value, and the
                          module's decode text; the statistics at the end
      --json              JSON Lines: one object per frame (with -V, the
                          decode text as well); statistics go to stderr
  -q, --quiet             nothing per frame
      --stats             the statistics table at the end

Decoding:
      --summary-only      the module's quick header-summary path
      --redecode          decode every message a second time from the
                          attributes stored in the first pass, and show it
      --direction-net CIDR
                          packets from inside CIDR are uplink, packets to it
                          downlink; the module then reports the direction
      --stamp ms|us|frame what the module's message time stamp counts:
                          capture time in ms (default) or us, or the frame
                          number (the duplicate window is 100 of these)
  -c N                    stop after N frames
      --module PATH       the decoder module to load (default: the one
                          built beside ipdecode, ../lib/Tsp_RFC_791_IP.so)
      --write-reassembled OUT
                          write every message whose contents the module
                          replaced (a reassembled datagram) to the pcap OUT

  -h, --help              this text

Exit status: 0 when the whole capture was decoded, 1 for an input error
(capture missing, unreadable, not a capture, cut off, unsupported link
type; module that cannot be loaded; OUT that cannot be written), 2 for a
usage error.
)";
}

} // namespace ipdecode
