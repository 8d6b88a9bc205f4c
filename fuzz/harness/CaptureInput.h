// The capture-reading harness: what ipdecode does with a capture before
// the decoder sees it. An input is either one link-layer frame or a whole
// capture file; every IPv4 datagram found in it is decoded by the loaded
// module at the offset the link layer gave, as ipdecode decodes it.
//
// Layout: a mode byte (bit 0: a whole capture follows; bit 1: decode text;
// bit 2: summaryOnly; bit 3: decode every datagram a second time), then
//   frame:   a link-type byte (an index into kCaptureLinkTypes; 0xFF: a
//            16-bit link type follows), the frame's bytes
//   capture: the capture file's bytes (pcap or pcapng), read by libpcap
//            from memory, at most kMaxCaptureFrames frames
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ModuleLoader.h"

namespace tsp::fuzz {

namespace CaptureMode {
inline constexpr std::uint8_t kWholeCapture = 0x01;
inline constexpr std::uint8_t kText = 0x02;
inline constexpr std::uint8_t kSummary = 0x04;
inline constexpr std::uint8_t kRedecode = 0x08;
} // namespace CaptureMode

// The link types ipdecode reads, and one it does not.
inline constexpr int kCaptureLinkTypes[] = {1, 113, 276, 0, 108, 12, 101, 228, 147};
inline constexpr std::size_t kCaptureLinkTypeCount = sizeof(kCaptureLinkTypes) / sizeof(kCaptureLinkTypes[0]);
inline constexpr int kMaxCaptureFrames = 512;

// Plays one input; returns an empty string, or a description of the first
// broken contract of the link-layer parsing or the decoder.
std::string PlayCaptureInput(const tsl::local::ModuleLoader &module, std::span<const std::uint8_t> input);

} // namespace tsp::fuzz
