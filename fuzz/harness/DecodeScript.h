// The decode-script harness: a fuzzer input read as a sequence of host
// actions against a loaded decoder module (decode a message, decode it
// again, initialise, terminate, ...). The libFuzzer target and the replay
// test both play inputs through PlayDecodeScript, so a regression file
// replays exactly as it crashed.
//
// Layout of a script: steps until the input ends (at most kMaxSteps), each
// an op byte (taken modulo the number of ops) followed by its fields, read
// with ScriptReader. Sizes use ScriptReader::Size's code.
//
//   Initialize       flags (ScriptInit), firstId (16 bits, signed),
//                    refused name index when kRefuseOne
//   Terminate        -
//   RenewDecoder     -                 release the decoder, get a new one
//   Message          mode (ScriptMode), stamp step, direction, prefix size,
//                    then either raw: size, bytes (header onwards)
//                    or built: key (ScriptKey), flags+offset field (16 bits),
//                    payload size, payload seed, [header byte], [total length]
//                    then [cut size]
//   RedecodeLive     mode, stamp step, direction
//   RedecodePlanted  mode, stamp step, direction, count (low 4 bits; bit 7
//                    keeps the live attributes first), then per attribute:
//                    name index (0xFF: 32-bit id follows), instance, kind
//                    (PlantKind) and its value
//   ReportDirection  flags (bit 0: own fields follow: direction (signed
//                    byte), source, destination; bit 1: summaryOnly)
//   BadCall          variant
//   Probe            flags (bit 0 text, bits 1-7 prefix length)
//   XmlConfig        flags (ScriptXml), maxLength size
//   Flood            flags (ScriptFlood), key, count size (at most
//                    kMaxFloodCount, and kFloodBudget in a script), stamp
//                    step, first identification
//
// The stamp step is added to the running messageStamp; 0xFF instead reads
// a whole 64-bit stamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ModuleLoader.h"

namespace tsp::fuzz {

enum class ScriptOp : std::uint8_t {
    Initialize,
    Terminate,
    RenewDecoder,
    Message,
    RedecodeLive,
    RedecodePlanted,
    ReportDirection,
    BadCall,
    Probe,
    XmlConfig,
    Flood,
};
inline constexpr std::uint8_t kScriptOpCount = 11;
inline constexpr int kMaxSteps = 96;

// Mode byte of the decoding steps.
namespace ScriptMode {
inline constexpr std::uint8_t kInContext = 0x01;    // DecodeInContext instead of Decode
inline constexpr std::uint8_t kSummary = 0x02;      // request summaryOnly
inline constexpr std::uint8_t kText = 0x04;         // textEnabled
inline constexpr std::uint8_t kRaw = 0x08;          // Message: bytes from the input
inline constexpr std::uint8_t kBadChecksum = 0x10;  // Message, built: checksum off by one
inline constexpr std::uint8_t kTotalLength = 0x20;  // Message, built: total length given
inline constexpr std::uint8_t kCut = 0x40;          // Message: cut the message short
inline constexpr std::uint8_t kHeaderByte = 0x80;   // Message, built: version/IHL byte given
} // namespace ScriptMode

// Flags of the Initialize step.
namespace ScriptInit {
inline constexpr std::uint8_t kNoResolver = 0x01;
inline constexpr std::uint8_t kRefuseAll = 0x02;
inline constexpr std::uint8_t kRefuseOne = 0x04;
} // namespace ScriptInit

// Flags of the XmlConfig step: which of its arguments are given.
namespace ScriptXml {
inline constexpr std::uint8_t kBuffer = 0x01;
inline constexpr std::uint8_t kLength = 0x02;
inline constexpr std::uint8_t kNegative = 0x04;  // maxLength below 0, which no host passes
} // namespace ScriptXml

// Flags of the Flood step: many small messages of one key in one step,
// enough to fill a flow's history and the tables' chains.
namespace ScriptFlood {
inline constexpr std::uint8_t kFragments = 0x01;     // first fragments that never complete
inline constexpr std::uint8_t kNewFlows = 0x02;      // another source address for every message
inline constexpr std::uint8_t kText = 0x04;
inline constexpr std::uint8_t kSameId = 0x08;        // every message with the first identification
} // namespace ScriptFlood
inline constexpr std::size_t kMaxFloodCount = 1024;
// Flood messages of one script in all, to keep every run quick.
inline constexpr std::size_t kFloodBudget = 2048;

// Key byte of a built message: a small pool of datagram keys, so that
// fragments of one datagram, repeats and duplicates are easy to reach.
//   bits 0-1 protocol (kKeyProtocols), bit 2 source, bit 3 destination,
//   bits 4-5 identification (kKeyIdentifications), bits 6-7 type of service.
inline constexpr std::uint8_t kKeyProtocols[4] = {17, 6, 1, 47};
inline constexpr std::uint32_t kKeySources[2] = {0xC0A80001, 0x0A000001};
inline constexpr std::uint32_t kKeyDestinations[2] = {0xC0A80002, 0xFFFFFFFF};
inline constexpr std::uint16_t kKeyIdentifications[4] = {0x1234, 0x0000, 0xFFFF, 0x0101};
inline constexpr std::uint8_t kKeyTos[4] = {0x00, 0x10, 0xB8, 0xFF};

// Kind of a planted stored attribute.
enum class PlantKind : std::uint8_t {
    RawText,   // size, then the text's bytes
    HexText,   // size, seed: the hex text of size pattern bytes
    Flag,      // byte
    Integer,   // 32 bits
    UInt32,    // 32 bits
    Absent,    // -
};
inline constexpr std::uint8_t kPlantKindCount = 6;

inline constexpr int kBadCallCount = 10;

// Byte i of a pattern payload with the given seed.
inline std::uint8_t PatternByte(std::uint8_t seed, std::size_t i)
{
    return static_cast<std::uint8_t>(seed + i * 7);
}

// Plays one script against the loaded module: obtains a decoder,
// initialises it, runs the steps, terminates and releases it. Returns an
// empty string, or a description of the first broken contract of the
// decoder interface seen (a crash or a sanitizer report ends the process
// instead).
std::string PlayDecodeScript(const tsl::local::ModuleLoader &module, std::span<const std::uint8_t> input);

} // namespace tsp::fuzz
