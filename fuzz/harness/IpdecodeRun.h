// The whole-run harness: a capture through ipdecode's own pipeline
// (CaptureRun), with its analysis, its per-frame writers, the statistics,
// the HTML report and the reassembled capture, as `ipdecode` runs it on a
// file, all output going to /dev/null.
//
// Layout: a mode byte, then the capture file's bytes (pcap or pcapng).
// The mode byte chooses the command line:
//   bits 0-1  per-frame output: 0 summary lines, 1 -V, 2 --json, 3 -q
//   bit 2     --stats
//   bit 3     --report /dev/null
//   bit 4     --write-reassembled /dev/null
//   bit 5     --redecode
//   bit 6     --summary-only
//   bit 7     --only (the notable frames), -w /dev/null, --direction-net
//             and --stamp frame
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tsp::fuzz {

namespace RunMode {
inline constexpr std::uint8_t kSummaryLines = 0;
inline constexpr std::uint8_t kVerbose = 1;
inline constexpr std::uint8_t kJson = 2;
inline constexpr std::uint8_t kQuiet = 3;
inline constexpr std::uint8_t kOutputMask = 0x03;
inline constexpr std::uint8_t kStats = 0x04;
inline constexpr std::uint8_t kReport = 0x08;
inline constexpr std::uint8_t kWriteReassembled = 0x10;
inline constexpr std::uint8_t kRedecode = 0x20;
inline constexpr std::uint8_t kSummaryOnly = 0x40;
inline constexpr std::uint8_t kSelection = 0x80;
} // namespace RunMode

// ipdecode's arguments for a mode byte, with the module at modulePath.
std::vector<std::string> RunArguments(std::uint8_t mode, const std::string &modulePath);

// Plays one input; returns an empty string, or what went wrong that a
// capture must not cause (a run that could not start its outputs, an exit
// status other than success or a damaged input).
std::string PlayIpdecodeRun(const std::string &modulePath, std::span<const std::uint8_t> input);

} // namespace tsp::fuzz
