// Writes the seed corpora of the fuzz targets. Decode scripts: one per
// situation the decoder must survive, each built here so that a reader
// sees what it exercises, and one that decodes the IPv4 frames of a
// sample capture. Capture inputs: the sample captures whole, and frames
// taken from them. Whole runs of ipdecode: the sample captures (the first
// frames of the large ones) under modes that together turn on every
// output.
//
//   fuzz_make_seeds fuzz/corpus samples
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "CaptureInMemory.h"
#include "CaptureInput.h"
#include "CaptureWriter.h"
#include "DatagramBuilder.h"
#include "IpdecodeRun.h"
#include "DecodeScriptWriter.h"
#include "LinkLayer.h"

namespace {

using namespace tsp::fuzz;
namespace Mode = ScriptMode;

// Positions of names in the order the module resolves them (ascending).
constexpr std::uint8_t kNameDuplicated = 26;       // ATTR_ID_IP_PACKET_DUPLICATED
constexpr std::uint8_t kNameIsReassembled = 27;    // ATTR_ID_IS_REASSEMBLED_IP_DATAGRAM
constexpr std::uint8_t kNameReassembled = 32;      // ATTR_ID_REASSEMBLED_IP_DATAGRAM

constexpr std::uint8_t kUdp = 0, kTcp = 1, kIcmp = 2, kGre = 3;
constexpr std::uint16_t kMf = 0x2000;
constexpr std::uint16_t kDf = 0x4000;

constexpr std::uint8_t Key(std::uint8_t protocol, std::uint8_t identification = 0, std::uint8_t source = 0,
                           std::uint8_t destination = 0, std::uint8_t tos = 0)
{
    return static_cast<std::uint8_t>(protocol | (source << 2) | (destination << 3) | (identification << 4) |
                                     (tos << 6));
}

ScriptMessage Fragment(std::uint8_t key, std::uint16_t offsetUnits, bool more, std::size_t payload,
                       std::uint8_t seed, std::size_t prefix = 14)
{
    ScriptMessage m;
    m.key = key;
    m.flagsAndOffset = static_cast<std::uint16_t>((more ? kMf : 0) | offsetUnits);
    m.payloadLength = payload;
    m.seed = seed;
    m.prefix = prefix;
    return m;
}

ScriptMessage Whole(std::uint8_t key, std::size_t payload, std::uint8_t mode = Mode::kText)
{
    ScriptMessage m;
    m.key = key;
    m.payloadLength = payload;
    m.mode = mode;
    return m;
}

void UnfragmentedAndDirections(DecodeScriptWriter &w)
{
    ScriptMessage m = Whole(Key(kUdp, 0, 0, 0, 2), 40);
    m.direction = 1;
    w.Message(m).ReportDirection().RedecodeLive();
    m.direction = 2;
    m.key = Key(kTcp, 2, 1, 1, 1);
    w.Message(m).ReportDirection().ReportDirection(5, 0x01020304, 0x05060708).ReportDirection(2, 1, 2, true);
    w.Message(Whole(Key(kIcmp, 3), 8, Mode::kInContext | Mode::kText)).RedecodeLive(Mode::kInContext);
}

void FragmentsInOrder(DecodeScriptWriter &w)
{
    w.Message(Fragment(Key(kUdp), 0, true, 1480, 1)).RedecodeLive();
    w.Message(Fragment(Key(kUdp), 185, false, 520, 2)).RedecodeLive().RedecodeLive(0);
}

void FragmentsReversed(DecodeScriptWriter &w)
{
    w.Message(Fragment(Key(kTcp, 3), 185, false, 520, 2)).RedecodeLive();
    w.Message(Fragment(Key(kTcp, 3), 0, true, 1480, 1)).RedecodeLive();
}

void ExactRepeats(DecodeScriptWriter &w)
{
    // A, A again with other bytes, B, B again: the repeat opens a second
    // candidate, each B completes one.
    const std::uint8_t key = Key(kUdp, 2);
    w.Message(Fragment(key, 0, true, 64, 1)).Message(Fragment(key, 0, true, 64, 9));
    w.Message(Fragment(key, 8, false, 16, 2)).RedecodeLive();
    w.Message(Fragment(key, 8, false, 16, 2)).RedecodeLive();
    // Overlapping pieces: 1000 bytes at 0 and at 496, the last 1000 at 1000.
    const std::uint8_t other = Key(kIcmp, 2);
    w.Message(Fragment(other, 0, true, 1000, 3)).Message(Fragment(other, 62, true, 1000, 4));
    w.Message(Fragment(other, 125, false, 1000, 5)).RedecodeLive();
}

void CapacityLimit(DecodeScriptWriter &w)
{
    // A prefix of 100 leaves 65435 bytes; 65500 do not fit, and the complete
    // candidate stays in the way of later fragments of the key.
    const std::uint8_t key = Key(kUdp, 0, 1);
    w.Message(Fragment(key, 0, true, 32752, 1, 100));
    w.Message(Fragment(key, 4094, false, 32748, 2, 100)).RedecodeLive();
    w.Message(Fragment(key, 4094, false, 32748, 2, 100));
    // The last fragment at the highest offset: a datagram beyond 65535 bytes.
    w.Message(Fragment(Key(kTcp, 1), 8191, false, 200, 3, 0));
    w.Message(Fragment(Key(kTcp, 1), 0, true, 65000, 4, 0));
    w.Probe(true, 0);
}

void DeepHeaders(DecodeScriptWriter &w)
{
    ScriptMessage m = Whole(Key(kUdp, 3), 16);
    m.prefix = 65500;
    w.Message(m).RedecodeLive();
    m.prefix = 65535;
    w.Message(m);
    m.prefix = 66000;
    w.Message(m);
    // Fragments behind a prefix that leaves almost no room, or none.
    const std::uint8_t key = Key(kTcp, 3);
    w.Message(Fragment(key, 0, true, 16, 1, 65400)).Message(Fragment(key, 2, false, 16, 2, 65400)).RedecodeLive();
    w.Message(Fragment(key, 0, true, 16, 1, 65530)).Message(Fragment(key, 2, false, 16, 2, 65530)).RedecodeLive();
    w.Message(Fragment(key, 0, true, 16, 1, 66000)).Message(Fragment(key, 2, false, 16, 2, 66000)).RedecodeLive();
}

void Duplicates(DecodeScriptWriter &w)
{
    ScriptMessage m = Whole(Key(kUdp, 0), 20);
    m.stampStep = 10;
    w.Message(m);
    m.stampStep = 99;
    w.Message(m).RedecodeLive();
    m.stampStep = 100;
    w.Message(m);
    for (int i = 0; i < 6; ++i) {
        m.seed = static_cast<std::uint8_t>(i);
        m.stampStep = 1;
        w.Message(m);
    }
    // Identification 0 is never recorded.
    w.Message(Whole(Key(kUdp, 1), 20)).Message(Whole(Key(kUdp, 1), 20)).RedecodeLive();
    w.RedecodePlanted(Mode::kText, true, {{.nameIndex = kNameDuplicated, .kind = PlantKind::Integer, .value = 1}});
}

void PlantedAttributes(DecodeScriptWriter &w)
{
    const std::uint8_t key = Key(kUdp, 2, 1);
    w.Message(Fragment(key, 0, true, 24, 1)).Message(Fragment(key, 3, false, 24, 2));
    w.RedecodePlanted(Mode::kText, false, {{.nameIndex = kNameReassembled, .kind = PlantKind::HexText, .hexBytes = 69000, .seed = 5}});
    w.RedecodePlanted(Mode::kText, false, {{.nameIndex = kNameReassembled, .kind = PlantKind::RawText, .rawText = "0g1F2"}});
    w.RedecodePlanted(Mode::kText, false, {{.nameIndex = kNameReassembled, .kind = PlantKind::RawText, .rawText = ""}});
    w.RedecodePlanted(Mode::kText, true, {{.nameIndex = kNameReassembled, .kind = PlantKind::Integer, .value = 7}});
    w.RedecodePlanted(Mode::kText, true, {{.nameIndex = kNameReassembled, .kind = PlantKind::Absent},
                                          {.nameIndex = kNameIsReassembled, .kind = PlantKind::Flag, .value = 1}});
    w.RedecodePlanted(Mode::kInContext, false, {{.nameIndex = 0xFF, .rawId = -1, .kind = PlantKind::HexText, .hexBytes = 100, .seed = 1}});
    ScriptMessage deep = Fragment(key, 0, true, 24, 1, 65500);
    w.Message(deep).RedecodePlanted(Mode::kText, false, {{.nameIndex = kNameReassembled, .kind = PlantKind::HexText, .hexBytes = 40, .seed = 2}});
}

void MalformedHeaders(DecodeScriptWriter &w)
{
    ScriptMessage m = Whole(Key(kUdp), 40, Mode::kText | Mode::kBadChecksum);
    w.Message(m).RedecodeLive();
    m.mode = Mode::kText | Mode::kHeaderByte;
    for (const std::uint8_t headerByte : {0x65, 0x44, 0x4F, 0x40, 0x00, 0xFF}) {
        m.headerByte = headerByte;
        w.Message(m);
        m.mode |= Mode::kSummary;
        w.Message(m);
        m.mode &= static_cast<std::uint8_t>(~Mode::kSummary);
    }
    m.mode = Mode::kText | Mode::kTotalLength;
    for (const std::uint16_t totalLength : {0, 19, 20, 61, 1500, 65535}) {
        m.totalLength = totalLength;
        w.Message(m);
    }
    m.mode = Mode::kText | Mode::kCut;
    for (const std::size_t cut : {0, 1, 9, 10, 19, 20, 21, 59}) {
        m.cut = cut;
        w.Message(m);
        m.mode |= Mode::kSummary | Mode::kInContext;
        w.Message(m);
        m.mode = Mode::kText | Mode::kCut;
    }
}

void Lifecycle(DecodeScriptWriter &w)
{
    const std::uint8_t key = Key(kUdp, 3, 1, 1);
    w.Message(Fragment(key, 0, true, 64, 1)).Initialize().Message(Fragment(key, 8, false, 64, 2));
    w.Message(Fragment(key, 0, true, 64, 1)).Terminate().Message(Fragment(key, 8, false, 64, 2));
    w.RenewDecoder().Message(Fragment(key, 0, true, 64, 1)).Message(Fragment(key, 8, false, 64, 2));
    w.Initialize(ScriptInit::kRefuseAll).Message(Whole(Key(kTcp), 10)).RedecodeLive();
    w.Initialize(ScriptInit::kRefuseOne, 5, kNameReassembled).Message(Whole(Key(kTcp), 10));
    w.Initialize(0, -20).Message(Fragment(key, 0, true, 8, 1)).Message(Fragment(key, 1, false, 8, 2)).RedecodeLive();
    w.Initialize(ScriptInit::kNoResolver);
    for (int variant = 0; variant < kBadCallCount; ++variant) {
        w.BadCall(variant);
    }
    w.Probe(false, 14).Terminate().Probe(true, 0);
    // The description: a size query, a full copy, cut copies, no arguments.
    namespace Xml = ScriptXml;
    w.XmlConfig(Xml::kLength, 0).XmlConfig(Xml::kBuffer | Xml::kLength, 4096).XmlConfig(Xml::kBuffer | Xml::kLength, 50);
    w.XmlConfig(Xml::kBuffer | Xml::kLength, 1).XmlConfig(Xml::kBuffer | Xml::kLength, 0).XmlConfig(Xml::kBuffer, 20);
    w.XmlConfig(0, 0).XmlConfig(Xml::kBuffer | Xml::kLength | Xml::kNegative, 5);
}

void GreAndFlags(DecodeScriptWriter &w)
{
    w.Message(Whole(Key(kGre), 24)).RedecodeLive().ReportDirection();
    w.Message(Fragment(Key(kGre, 2), 0, true, 16, 1)).Message(Fragment(Key(kGre, 2), 2, false, 16, 2)).RedecodeLive();
    ScriptMessage m = Whole(Key(kTcp, 0, 0, 0, 3), 12);
    m.flagsAndOffset = kDf;
    w.Message(m);
    m.flagsAndOffset = kDf | kMf | 0x1FFF;
    w.Message(m);
    m.mode = Mode::kSummary;
    w.Message(m);
    m.mode = Mode::kSummary | Mode::kInContext | Mode::kText;
    w.Message(m).RedecodeLive(Mode::kSummary);
}

namespace fs = std::filesystem;

void Floods(DecodeScriptWriter &w)
{
    namespace Flood = ScriptFlood;
    // 150 recorded packets of one flow: its history wraps around.
    w.Flood(0, Key(kUdp), 150, 1, 1).Message(Whole(Key(kUdp), 8));
    // Repeats of one identification inside and outside the window.
    w.Flood(Flood::kSameId, Key(kTcp), 40, 3, 7).Flood(Flood::kSameId, Key(kTcp), 10, 120, 7);
    // 300 flows and 600 datagrams that never complete, then a fresh flow.
    w.Flood(Flood::kNewFlows, Key(kIcmp), 300, 1, 1);
    w.Flood(Flood::kFragments, Key(kUdp, 1), 600, 1, 1).Probe(false, 14);
    w.Flood(Flood::kFragments | Flood::kNewFlows | Flood::kText, Key(kGre), 100, 1, 9).Terminate().Probe(true, 0);
}

bool Write(const fs::path &path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<std::uint8_t> ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Frame {
    int linkType = 0;
    std::vector<std::uint8_t> bytes;
};

// The first frames of a capture; nothing when libpcap cannot read it.
std::vector<Frame> ReadFrames(const fs::path &path, std::size_t limit)
{
    const tsp::capture::CaptureInMemory capture = tsp::capture::ReadCaptureFile(path.string(), limit);
    std::vector<Frame> frames;
    for (const tsp::capture::StoredFrame &frame : capture.frames) {
        frames.push_back({capture.linkType, std::vector<std::uint8_t>(frame.bytes.begin(), frame.bytes.end())});
    }
    return frames;
}

// A script that decodes the IPv4 frames of a capture in order, each a
// second time from its stored attributes.
std::vector<std::uint8_t> CaptureScript(const std::vector<Frame> &frames)
{
    DecodeScriptWriter w;
    for (const Frame &frame : frames) {
        const tsp::capture::Ipv4Location at =
            tsp::capture::LocateIpv4(frame.linkType, frame.bytes.data(), frame.bytes.size());
        if (at.cause != tsp::capture::SkipCause::None) {
            continue;
        }
        const std::span<const std::uint8_t> ip(frame.bytes.data() + at.offset, frame.bytes.size() - at.offset);
        w.RawMessage(Mode::kText, at.offset, ip).RedecodeLive();
    }
    return w.Bytes();
}

std::vector<std::uint8_t> FrameInput(std::uint8_t mode, const Frame &frame)
{
    std::vector<std::uint8_t> input{mode};
    const int *end = std::end(kCaptureLinkTypes);
    const int *known = std::find(std::begin(kCaptureLinkTypes), end, frame.linkType);
    if (known != end) {
        input.push_back(static_cast<std::uint8_t>(known - std::begin(kCaptureLinkTypes)));
    } else {
        input.insert(input.end(), {0xFF, static_cast<std::uint8_t>(frame.linkType >> 8),
                                   static_cast<std::uint8_t>(frame.linkType)});
    }
    input.insert(input.end(), frame.bytes.begin(), frame.bytes.end());
    return input;
}

// Samples worth a seed of their own; the large real-traffic capture only
// lends frames, to keep the corpus small.
std::vector<fs::path> SampleCaptures(const fs::path &samples)
{
    std::vector<fs::path> captures;
    for (const fs::path &dir : {samples, samples / "linktypes", samples / "bad"}) {
        for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".pcap" || ext == ".pcapng")) {
                captures.push_back(entry.path());
            }
        }
    }
    std::sort(captures.begin(), captures.end());
    return captures;
}

std::string SeedName(const fs::path &samples, const fs::path &capture)
{
    std::string name = fs::relative(capture, samples).string();
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

bool WriteCaptureSeeds(const fs::path &dir, const fs::path &samples)
{
    constexpr std::size_t kLargeCapture = 32 * 1024;
    constexpr std::size_t kFramesPerCapture = 6;
    bool ok = true;
    int variant = 0;
    for (const fs::path &capture : SampleCaptures(samples)) {
        const std::string name = SeedName(samples, capture);
        // Alternate the decode settings so that every one is seeded.
        constexpr std::uint8_t kSettings[] = {CaptureMode::kRedecode, CaptureMode::kText | CaptureMode::kRedecode,
                                              CaptureMode::kSummary, CaptureMode::kText};
        const std::uint8_t mode = kSettings[variant++ % 4];
        if (fs::file_size(capture) <= kLargeCapture) {
            std::vector<std::uint8_t> input{static_cast<std::uint8_t>(mode | CaptureMode::kWholeCapture)};
            const std::vector<std::uint8_t> file = ReadFile(capture);
            input.insert(input.end(), file.begin(), file.end());
            ok = Write(dir / ("file-" + name), input) && ok;
        }
        int index = 0;
        for (const Frame &frame : ReadFrames(capture, kFramesPerCapture)) {
            ok = Write(dir / ("frame-" + name + "-" + std::to_string(index++)), FrameInput(mode, frame)) && ok;
        }
    }
    return ok;
}

// The first frames of a capture, about maxBytes of them, as a pcap file of
// their own (written by ipdecode's capture writer, read back); empty when
// that fails.
std::vector<std::uint8_t> CapturePrefix(const fs::path &capture, std::size_t maxBytes, const fs::path &scratch)
{
    const tsp::capture::CaptureInMemory whole = tsp::capture::ReadCaptureFile(capture.string());
    tsp::capture::CaptureWriter writer;
    if (whole.frames.empty() || !writer.Open(scratch.string(), whole.linkType, whole.snapLength)) {
        return {};
    }
    std::size_t written = 0;
    for (const tsp::capture::StoredFrame &frame : whole.frames) {
        written += 16 + frame.bytes.size();  // a record's header and data
        if (written > maxBytes) {
            break;
        }
        writer.Write(frame.timeMicros, frame.bytes, frame.wireLength);
    }
    if (!writer.Close()) {
        return {};
    }
    std::vector<std::uint8_t> bytes = ReadFile(scratch);
    fs::remove(scratch);
    return bytes;
}

// A raw-IPv4 capture of many small flows, each with a datagram in two
// fragments, a packet sent twice and one with a bad checksum: more flows
// than the statistics and the report rank, in a seed small enough to
// mutate.
std::vector<std::uint8_t> ManyFlows(const fs::path &scratch)
{
    namespace dg = tsp::datagrams;
    constexpr std::uint32_t kFlows = 60;
    tsp::capture::CaptureWriter writer;
    if (!writer.Open(scratch.string(), tsp::capture::kLinkRaw)) {
        return {};
    }
    std::int64_t time = 1700000000000000;
    const auto put = [&](const dg::Bytes &frame) { writer.Write(time += 1000, frame); };
    for (std::uint32_t flow = 0; flow < kFlows; ++flow) {
        dg::Ipv4Fields fields;
        fields.protocol = flow % 3 == 0 ? dg::kProtocolUdp : flow % 3 == 1 ? dg::kProtocolTcp : dg::kProtocolIcmp;
        fields.source = 0x0A000001 + (flow << 8);
        fields.destination = 0xC0A80100 + flow;
        fields.identification = static_cast<std::uint16_t>(0x100 + flow);
        const dg::Bytes payload(16, static_cast<std::uint8_t>(flow));
        for (const dg::Bytes &fragment : dg::Fragment(fields, payload, 8)) {
            put(fragment);
        }
        ++fields.identification;
        fields.payload.assign(8, 0xAB);
        put(dg::BuildIpv4(fields));
        put(dg::BuildIpv4(fields));
        ++fields.identification;
        fields.wrongChecksum = true;
        put(dg::BuildIpv4(fields));
    }
    if (!writer.Close()) {
        return {};
    }
    std::vector<std::uint8_t> bytes = ReadFile(scratch);
    fs::remove(scratch);
    return bytes;
}

bool WriteRunSeeds(const fs::path &dir, const fs::path &samples)
{
    constexpr std::size_t kLargeCapture = 32 * 1024;
    namespace Run = RunMode;
    // Each sample under one of these in turn; every output and option is
    // on in some of them.
    constexpr std::uint8_t kModes[] = {
        Run::kSummaryLines | Run::kStats,
        Run::kVerbose | Run::kReport,
        Run::kJson | Run::kStats | Run::kWriteReassembled,
        Run::kQuiet | Run::kStats | Run::kReport | Run::kRedecode,
        Run::kVerbose | Run::kRedecode | Run::kSelection,
        Run::kJson | Run::kSummaryOnly | Run::kReport,
        Run::kSummaryLines | Run::kSelection | Run::kReport | Run::kWriteReassembled,
        Run::kVerbose | Run::kStats | Run::kWriteReassembled | Run::kRedecode,
    };
    // The captures richest in what ipdecode's analysis looks at go under
    // every per-frame output with everything else on.
    const auto everyOutput = [](const std::string &name) {
        return name == "frag-ping.pcap" || name == "anomalies.pcap";
    };
    bool ok = true;
    int variant = 0;
    for (const fs::path &capture : SampleCaptures(samples)) {
        const std::string name = SeedName(samples, capture);
        const bool large = fs::file_size(capture) > kLargeCapture;
        const std::vector<std::uint8_t> file =
            large ? CapturePrefix(capture, kLargeCapture, dir / ".prefix.pcap") : ReadFile(capture);
        if (file.empty()) {
            ok = false;
            continue;
        }
        std::vector<std::uint8_t> modes{kModes[variant++ % std::size(kModes)]};
        if (everyOutput(name)) {
            for (std::uint8_t output = Run::kSummaryLines; output <= Run::kQuiet; ++output) {
                modes.push_back(output | Run::kStats | Run::kReport | Run::kWriteReassembled | Run::kRedecode);
            }
        }
        for (const std::uint8_t mode : modes) {
            std::vector<std::uint8_t> input{mode};
            input.insert(input.end(), file.begin(), file.end());
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, "-%02x", mode);
            ok = Write(dir / ((large ? "first-frames-" : "file-") + name + suffix), input) && ok;
        }
    }
    const std::vector<std::uint8_t> flows = ManyFlows(dir / ".flows.pcap");
    ok = !flows.empty() && ok;
    for (const std::uint8_t mode : {Run::kSummaryLines | Run::kStats | Run::kReport, Run::kJson | Run::kStats | Run::kSelection}) {
        std::vector<std::uint8_t> input{static_cast<std::uint8_t>(mode)};
        input.insert(input.end(), flows.begin(), flows.end());
        char name[32];
        std::snprintf(name, sizeof name, "made-many-flows-%02x", mode);
        ok = Write(dir / name, input) && ok;
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <corpus directory> <samples directory>\n", argv[0]);
        return 2;
    }
    const fs::path corpus = argv[1];
    const fs::path samples = argv[2];
    const fs::path scripts = corpus / "decode_script";
    const fs::path captures = corpus / "capture_frames";
    const fs::path runs = corpus / "ipdecode_run";
    fs::create_directories(scripts);
    fs::create_directories(captures);
    fs::create_directories(runs);

    const std::vector<std::pair<const char *, std::function<void(DecodeScriptWriter &)>>> seeds = {
        {"unfragmented-and-directions", UnfragmentedAndDirections},
        {"fragments-in-order", FragmentsInOrder},
        {"fragments-reversed", FragmentsReversed},
        {"exact-repeats-and-overlaps", ExactRepeats},
        {"capacity-limit", CapacityLimit},
        {"deep-headers", DeepHeaders},
        {"duplicates", Duplicates},
        {"planted-attributes", PlantedAttributes},
        {"malformed-headers", MalformedHeaders},
        {"lifecycle-and-bad-calls", Lifecycle},
        {"gre-and-flags", GreAndFlags},
        {"floods", Floods},
    };
    bool ok = true;
    for (const auto &[name, write] : seeds) {
        DecodeScriptWriter w;
        write(w);
        ok = Write(scripts / name, w.Bytes()) && ok;
    }
    // A script holds at most kMaxSteps steps: two per frame.
    const std::vector<Frame> ping = ReadFrames(samples / "frag-ping.pcap", kMaxSteps / 2);
    ok = !ping.empty() && Write(scripts / "capture-frag-ping", CaptureScript(ping)) && ok;
    ok = WriteCaptureSeeds(captures, samples) && ok;
    ok = WriteRunSeeds(runs, samples) && ok;
    if (!ok) {
        std::fprintf(stderr, "could not write every seed under %s\n", corpus.c_str());
        return 1;
    }
    return 0;
}
