// What the user asked ipdecode to do, as the command line (cli/) sets it
// and a run reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "FieldTable.h"
#include "FlowShard.h"
#include "FrameSelection.h"
#include "Ipv4Net.h"

namespace tsp::ipdecode {

// What messageStamp counts: capture time in milliseconds or microseconds,
// or simply the frame number.
enum class StampUnit { Milliseconds, Microseconds, Frame };

struct Options {
    std::string input;             // a capture file, or "-" for standard input
    std::string modulePath;        // empty: the module built beside the tool
    bool verbose = false;          // every attribute and the decode text
    bool json = false;             // one JSON object per frame
    bool quiet = false;            // nothing per frame
    bool summaryOnly = false;      // the module's quick path
    bool redecode = false;         // decode each message a second time
    bool greInner = true;          // read the GRE header after a payload handed on, decode IPv4 inside
    bool stats = false;            // the statistics table at the end
    std::optional<Ipv4Net> directionNet;
    std::uint64_t frameLimit = 0;  // 0: every frame
    std::string writeReassembled;  // capture to write rebuilt messages to
    bool writeRetransmissions = false;  // and the datagrams rebuilt again from repeated fragments
    std::string report;            // HTML page about the capture, written at the end
    std::string reportData;        // the report's data as JSON, for a report of many captures
    std::string expertData;        // the report's expert list alone as JSON, at the cost of --stats
    std::string reportFrom;        // a list of report data files: the report of their set, no capture read
    StampUnit stamp = StampUnit::Milliseconds;
    std::string filter;            // capture filter; empty: every frame
    FrameSelection only;           // the frames shown (and written with -w)
    std::string writeShown;        // capture to write the shown frames to
    bool flushEachFrame = false;   // -l: each frame's output at once
    bool fields = false;           // -T fields: the -e fields, one line per frame
    FieldsLayout fieldsLayout;     // -e and -E
    bool hexDump = false;          // -x: each frame's bytes after its output
    ShardChoice shard;             // --shard: the flows this run decodes
    unsigned jobs = 1;             // -j: worker processes (1: this one decodes)
    // Set by -j's parent in each worker: output as WorkerParcels.h parcels.
    bool worker = false;

    // Per-frame lines go out (none with -q).
    bool ShowsFrames() const { return !quiet; }
    // The module is asked for decode text only when it is shown.
    bool ShowsText() const { return verbose; }
};

} // namespace tsp::ipdecode
