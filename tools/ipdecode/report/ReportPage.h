// The HTML report: one self-contained page (styles inline, charts as
// inline SVG, no script) whose size stays bounded however large the
// capture: tables keep their top rows and count the rest, charts are binned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "HostAnalysis.h"
#include "OutputBuffer.h"
#include "ReportData.h"
#include "ReportSet.h"
#include "Statistics.h"

namespace tsp::ipdecode {

struct ReportHeader {
    std::string captureName;
    std::string linkType;
    std::string ipdecodeVersion;
    std::string moduleVersion;
};

struct ReportInputs {
    const ReportHeader &header;
    const Statistics &statistics;
    const HostAnalysis &analysis;
    // What the statistics show of the analysis (the datagrams left
    // incomplete counted), and the first of those datagrams.
    const AnalysisCounts &analysisCounts;
    const std::vector<PendingDatagram> &incomplete;
    const ReportData &data;
};

// Rows shown in each table of flows or datagrams; the rest are counted.
inline constexpr std::size_t kReportTopRows = 20;
// Points of the IO graph at most.
inline constexpr std::size_t kReportIoPoints = 500;
// The IO graph's points for a set of this many frames: a handful of
// frames gets a few wide intervals rather than a comb of empty ones.
std::size_t IoPointsFor(std::uint64_t frames);

// What the page of one capture is drawn from (its page path left empty).
ReportSet ReportSetOf(const ReportInputs &inputs);
// The page of a set of captures; of one capture, the page of the set that
// merged only it.
void PutReport(OutputBuffer &out, const ReportSet &set);
void PutReport(OutputBuffer &out, const ReportInputs &inputs);

// "Name Version" from a decoder module's XML description, as the
// report's header names the module; empty when the description names none.
std::string ModuleVersionText(std::string_view description);

} // namespace tsp::ipdecode
