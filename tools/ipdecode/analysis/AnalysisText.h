// ipdecode's own findings as text and JSON: the marks of a frame, the
// detail of a rejected header, and the datagrams left at the end. Shared
// by the per-frame writers and the end of the run, so that every mode
// says the same thing in the same words.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "HeaderView.h"
#include "HostAnalysis.h"
#include "OutputBuffer.h"
#include "ProtocolNames.h"

namespace tsp::ipdecode {

// "UDP 192.0.2.1 -> 192.0.2.2".
void PutFlow(OutputBuffer &out, const ProtocolNames &names, std::uint8_t protocol, std::uint32_t source,
             std::uint32_t destination);

// "rejected: code 15 (header checksum failed: 0xfe3e, computed 0xfe3d),
// 192.0.2.1 -> 192.0.2.2 id 0x0009 len 60": the reason, then what the
// header says as far as its bytes go.
void PutRejected(OutputBuffer &out, std::int32_t code, const HeaderView &header);
// The header's bytes in hex, as far as they are present.
void PutHeaderBytes(OutputBuffer &out, const HeaderView &header);

// The marks of a frame, each after ", ": overlap, conflicting, oversize,
// how many fragments of a rebuilt datagram overlapped, and a checksum
// left unverified. The summary line shows the duplicate and the datagram
// too large where the module's own words go; withAll adds them here.
void AppendMarks(std::string &out, const FrameFindings &findings, bool withAll);
// " of frame 17 (+10 ms)" for a duplicate whose earlier frame was found.
void AppendDuplicateOf(std::string &out, const FrameFindings &findings);
// "datagram of 65535 bytes too large to rebuild behind its headers"
void AppendTooLarge(std::string &out, std::uint32_t bytes);
// For a datagram the module did not rebuild: AppendTooLarge, with
// ", rebuilt by ipdecode (beyond the module's message limit)" when
// ipdecode did, or "illegal: reassembled length 65640 > 65535".
void AppendNotRebuilt(std::string &out, const FrameFindings &findings);

// ,"reject_reason":...,"rejected_header":{...}
void PutRejectedJson(OutputBuffer &out, std::int32_t code, const HeaderView &header);
// ,"analysis":{...} when the frame has a mark, nothing otherwise.
void PutFindingsJson(OutputBuffer &out, const FrameFindings &findings);

// One datagram left incomplete: a line of text, or an {"incomplete": {...}} object.
void PutIncomplete(OutputBuffer &out, const ProtocolNames &names, const PendingDatagram &datagram);
// The table of incomplete datagrams: its heading, and how many it names
// before counting the rest.
inline constexpr const char *kIncompleteHeading = "incomplete at the end\n";
inline constexpr std::size_t kIncompleteListed = 100;
void PutIncompleteRest(OutputBuffer &out, std::uint64_t count);
void PutIncompleteJson(OutputBuffer &out, const PendingDatagram &datagram);

// A size of memory for people: "512 B", "2.1 KiB", "712.3 MiB", "2.7 GiB".
std::string MemoryText(std::uint64_t bytes);

} // namespace tsp::ipdecode
