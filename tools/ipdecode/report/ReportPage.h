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

void PutReport(OutputBuffer &out, const ReportInputs &inputs);

// "Name Version" from a decoder module's XML description, as the
// report's header names the module; empty when the description names none.
std::string ModuleVersionText(std::string_view description);

} // namespace tsp::ipdecode
