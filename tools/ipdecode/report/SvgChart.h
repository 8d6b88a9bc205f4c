// Charts as inline SVG, drawn here so that the report needs no script and
// no file beside it. Every element that carries a number also names it in
// a data- attribute (the IO graph's series their counts, each bar its
// count), for tests and for readers who copy them out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "OutputBuffer.h"

namespace tsp::ipdecode {

struct LineSeries {
    std::string_view key;     // the data-series value
    std::string_view name;    // shown in the legend
    std::string_view colour;  // CSS colour
    std::vector<std::uint64_t> values;
    bool rightAxis = false;   // against the right axis, for a series far smaller than the rest
};

// Counts per interval; point i covers [xStart + i * xStep, xStart + (i+1) * xStep).
struct LineChart {
    std::string_view id;
    std::string_view label;   // what the chart shows, for screen readers
    std::string_view xTitle;
    double xStart = 0;
    double xStep = 1;
    std::vector<LineSeries> series;
    // The share of the last interval that the data covers: below 1 the
    // last point is drawn dashed, at the rate of a whole interval.
    double lastShare = 1;
};

struct Bar {
    std::string label;    // under (or beside) the bar
    std::string tooltip;  // the bar's full description
    std::uint64_t count = 0;
    // The label names where the bar's range starts, and stands at its left
    // edge rather than under its middle.
    bool labelAtStart = false;
};

struct BarChart {
    std::string_view id;
    std::string_view label;
    std::string_view xTitle;
    std::string_view yTitle;
    bool horizontal = false;  // one row per bar, for long labels
    std::vector<Bar> bars;
    std::string endLabel;     // where the last range ends, when labels stand at the start
};

void PutLineChart(OutputBuffer &out, const LineChart &chart);
void PutBarChart(OutputBuffer &out, const BarChart &chart);

// Axis steps: the smallest of 1, 2 and 5 times a power of ten that is at
// least value (1 for value <= 0).
double NiceStep(double value);

} // namespace tsp::ipdecode
