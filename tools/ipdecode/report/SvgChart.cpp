#include "SvgChart.h"

#include <algorithm>
#include <cmath>

#include "HtmlText.h"

namespace tsp::ipdecode {

namespace {

constexpr double kWidth = 960;
constexpr double kLeft = 72;
constexpr double kRight = 16;
constexpr double kTop = 14;
constexpr double kBottom = 44;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kWidestBar = 44;
constexpr double kNarrowestPlot = 240;  // room for the axis title

// Ticks for counts from 0 to at least maxCount, about five of them.
struct CountAxis {
    double step;
    double top;
};

CountAxis CountAxisFor(std::uint64_t maxCount)
{
    const double step = std::max(1.0, NiceStep(static_cast<double>(maxCount) / 5));
    const double top = std::max(step, std::ceil(static_cast<double>(maxCount) / step) * step);
    return {step, top};
}

int DecimalsFor(double step)
{
    return step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
}

void PutOpenSvg(OutputBuffer &out, std::string_view id, std::string_view label, double height,
                double width = kWidth)
{
    out.Put("<svg class=\"chart\" id=\"");
    PutEscaped(out, id).Put("\" role=\"img\" aria-label=\"");
    PutEscaped(out, label).Put("\" viewBox=\"0 0 ");
    PutFixed(out, width, 0).Put(' ');
    PutFixed(out, height, 0).Put("\" width=\"");
    PutFixed(out, width, 0).Put("\" height=\"");
    PutFixed(out, height, 0).Put("\" xmlns=\"http://www.w3.org/2000/svg\"");
}

void PutText(OutputBuffer &out, double x, double y, std::string_view anchor, std::string_view text,
             std::string_view cssClass = "tick")
{
    out.Put("<text class=\"").Put(cssClass).Put("\" x=\"");
    PutFixed(out, x, 1).Put("\" y=\"");
    PutFixed(out, y, 1).Put("\" text-anchor=\"").Put(anchor).Put("\">");
    PutEscaped(out, text).Put("</text>");
}

void PutLine(OutputBuffer &out, double x1, double y1, double x2, double y2, std::string_view cssClass)
{
    out.Put("<line class=\"").Put(cssClass).Put("\" x1=\"");
    PutFixed(out, x1, 1).Put("\" y1=\"");
    PutFixed(out, y1, 1).Put("\" x2=\"");
    PutFixed(out, x2, 1).Put("\" y2=\"");
    PutFixed(out, y2, 1).Put("\"/>");
}

// Horizontal grid lines with their counts along the left edge.
void PutCountGrid(OutputBuffer &out, const CountAxis &axis, double plotHeight, double plotWidth = kPlotWidth)
{
    for (double tick = 0; tick <= axis.top + axis.step / 2; tick += axis.step) {
        const double y = kTop + plotHeight * (1 - tick / axis.top);
        PutLine(out, kLeft, y, kLeft + plotWidth, y, "grid");
        PutText(out, kLeft - 6, y + 4, "end", FixedText(tick, 0));
    }
}

void PutAxisTitles(OutputBuffer &out, std::string_view xTitle, std::string_view yTitle, double height,
                   double plotWidth = kPlotWidth)
{
    PutText(out, kLeft + plotWidth / 2, height - 6, "middle", xTitle, "axis-title");
    if (!yTitle.empty()) {
        out.Put("<text class=\"axis-title\" transform=\"translate(14 ");
        PutFixed(out, kTop + (height - kTop - kBottom) / 2, 1).Put(") rotate(-90)\" text-anchor=\"middle\">");
        PutEscaped(out, yTitle).Put("</text>");
    }
}

void PutVerticalBars(OutputBuffer &out, const BarChart &chart)
{
    constexpr double kHeight = 260;
    constexpr double kPlotHeight = kHeight - kTop - kBottom;
    std::uint64_t maxCount = 0;
    for (const Bar &bar : chart.bars) {
        maxCount = std::max(maxCount, bar.count);
    }
    const CountAxis axis = CountAxisFor(maxCount);
    // A few bars stay slim: the chart narrows instead.
    const double bars = static_cast<double>(std::max<std::size_t>(chart.bars.size(), 1));
    const double slot = std::min(kWidestBar, kPlotWidth / bars);
    const double plotWidth = slot * bars;
    PutOpenSvg(out, chart.id, chart.label, kHeight, kLeft + std::max(plotWidth, kNarrowestPlot) + kRight);
    out.Put(" data-bars=\"").Unsigned(chart.bars.size()).Put("\">");
    PutCountGrid(out, axis, kPlotHeight, plotWidth);
    const double gap = slot > 6 ? std::min(4.0, slot / 5) : 0;
    // Label every bar while they fit, else every few.
    const std::size_t labelEvery = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(40 / slot)));
    for (std::size_t i = 0; i < chart.bars.size(); ++i) {
        const Bar &bar = chart.bars[i];
        double height = kPlotHeight * static_cast<double>(bar.count) / axis.top;
        if (bar.count != 0 && height < 1) {
            height = 1;  // a lone event stays visible
        }
        const double x = kLeft + slot * static_cast<double>(i);
        out.Put("<rect class=\"bar\" data-count=\"").Unsigned(bar.count).Put("\" x=\"");
        PutFixed(out, x + gap / 2, 1).Put("\" y=\"");
        PutFixed(out, kTop + kPlotHeight - height, 1).Put("\" width=\"");
        PutFixed(out, slot - gap, 1).Put("\" height=\"");
        PutFixed(out, height, 1).Put("\"><title>");
        PutEscaped(out, bar.tooltip).Put("</title></rect>");
        if (i % labelEvery == 0) {
            if (bar.labelAtStart) {
                PutLine(out, x, kTop + kPlotHeight, x, kTop + kPlotHeight + 5, "axis");
                PutText(out, x, kTop + kPlotHeight + 18, "middle", bar.label);
            } else {
                PutText(out, x + slot / 2, kTop + kPlotHeight + 18, "middle", bar.label);
            }
        }
    }
    // The closing edge gets its label when it stands clear of the last one.
    const std::size_t lastLabelled = chart.bars.empty() ? 0 : (chart.bars.size() - 1) / labelEvery * labelEvery;
    const bool endClear = static_cast<double>(chart.bars.size() - lastLabelled) * slot >= 40;
    if (!chart.bars.empty() && chart.bars.back().labelAtStart && !chart.endLabel.empty() && endClear) {
        PutLine(out, kLeft + plotWidth, kTop + kPlotHeight, kLeft + plotWidth, kTop + kPlotHeight + 5, "axis");
        PutText(out, kLeft + plotWidth, kTop + kPlotHeight + 18, "middle", chart.endLabel);
    }
    PutLine(out, kLeft, kTop + kPlotHeight, kLeft + plotWidth, kTop + kPlotHeight, "axis");
    PutAxisTitles(out, chart.xTitle, chart.yTitle, kHeight, std::max(plotWidth, kNarrowestPlot));
    out.Put("</svg>\n");
}

void PutHorizontalBars(OutputBuffer &out, const BarChart &chart)
{
    constexpr double kRow = 26;
    constexpr double kLabelWidth = 300;
    constexpr double kCountWidth = 80;
    const double height = kTop + kRow * static_cast<double>(chart.bars.size()) + kBottom / 2;
    std::uint64_t maxCount = 1;
    for (const Bar &bar : chart.bars) {
        maxCount = std::max(maxCount, bar.count);
    }
    const double room = kWidth - kLabelWidth - kCountWidth - kRight;
    PutOpenSvg(out, chart.id, chart.label, height);
    out.Put(" data-bars=\"").Unsigned(chart.bars.size()).Put("\">");
    for (std::size_t i = 0; i < chart.bars.size(); ++i) {
        const Bar &bar = chart.bars[i];
        const double y = kTop + kRow * static_cast<double>(i);
        const double width = std::max(bar.count != 0 ? 1.0 : 0.0,
                                      room * static_cast<double>(bar.count) / static_cast<double>(maxCount));
        PutText(out, kLabelWidth - 8, y + kRow / 2 + 4, "end", bar.label, "label");
        out.Put("<rect class=\"bar\" data-count=\"").Unsigned(bar.count).Put("\" x=\"");
        PutFixed(out, kLabelWidth, 1).Put("\" y=\"");
        PutFixed(out, y + 4, 1).Put("\" width=\"");
        PutFixed(out, width, 1).Put("\" height=\"");
        PutFixed(out, kRow - 8, 1).Put("\"><title>");
        PutEscaped(out, bar.tooltip).Put("</title></rect>");
        PutText(out, kLabelWidth + width + 6, y + kRow / 2 + 4, "start", std::to_string(bar.count), "label");
    }
    out.Put("</svg>\n");
}

} // namespace

double NiceStep(double value)
{
    if (!(value > 0) || !std::isfinite(value)) {
        return 1;
    }
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        // A little slack so that 0.3 / 0.1 style rounding does not skip a step.
        if (factor * power >= value * (1 - 1e-9)) {
            return factor * power;
        }
    }
    return 10 * power;
}

void PutLineChart(OutputBuffer &out, const LineChart &chart)
{
    constexpr double kHeight = 300;
    constexpr double kPlotHeight = kHeight - kTop - kBottom;
    // Up to this many points each is marked, so that a short capture reads
    // as its few intervals.
    constexpr std::size_t kMarkedPoints = 60;
    std::size_t points = 0;
    for (const LineSeries &s : chart.series) {
        points = std::max(points, s.values.size());
    }
    const bool partial = chart.lastShare > 0 && chart.lastShare < 1 && points > 1;
    // The value drawn for point i: the last, partial one at a whole
    // interval's rate, unless it covers so little that its rate says nothing.
    constexpr double kLeastScaledShare = 0.2;
    const double scale = partial && chart.lastShare >= kLeastScaledShare ? chart.lastShare : 1;
    const auto drawn = [&](const LineSeries &s, std::size_t i) {
        const double v = static_cast<double>(s.values[i]);
        return i + 1 == points ? v / scale : v;
    };
    double maxLeft = 0;
    double maxRight = 0;
    bool right = false;
    for (const LineSeries &s : chart.series) {
        right = right || s.rightAxis;
        for (std::size_t i = 0; i < s.values.size(); ++i) {
            double &max = s.rightAxis ? maxRight : maxLeft;
            max = std::max(max, drawn(s, i));
        }
    }
    const CountAxis leftAxis = CountAxisFor(static_cast<std::uint64_t>(std::ceil(maxLeft)));
    const CountAxis rightAxis = CountAxisFor(static_cast<std::uint64_t>(std::ceil(maxRight)));
    const double plotWidth = right ? kPlotWidth - 48 : kPlotWidth;
    PutOpenSvg(out, chart.id, chart.label, kHeight);
    out.Put(" data-points=\"").Unsigned(points).Put('"');
    if (partial) {
        out.Put(" data-partial=\"");
        PutFixed(out, chart.lastShare, 3).Put('"');
    }
    out.Put('>');
    PutCountGrid(out, leftAxis, kPlotHeight, plotWidth);
    if (right) {
        for (double tick = 0; tick <= rightAxis.top + rightAxis.step / 2; tick += rightAxis.step) {
            const double y = kTop + kPlotHeight * (1 - tick / rightAxis.top);
            PutText(out, kLeft + plotWidth + 6, y + 4, "start", FixedText(tick, 0));
        }
        PutLine(out, kLeft + plotWidth, kTop, kLeft + plotWidth, kTop + kPlotHeight, "axis");
        out.Put("<text class=\"axis-title\" transform=\"translate(");
        PutFixed(out, kWidth - 8, 1).Put(' ');
        PutFixed(out, kTop + kPlotHeight / 2, 1).Put(") rotate(90)\" text-anchor=\"middle\">right axis</text>");
    }

    // Time ticks, about eight across.
    const double span = chart.xStep * static_cast<double>(std::max<std::size_t>(points, 1));
    const double xTick = NiceStep(span / 8);
    const int decimals = DecimalsFor(xTick);
    for (double t = 0; t <= span * (1 + 1e-9); t += xTick) {
        const double x = kLeft + plotWidth * t / span;
        PutLine(out, x, kTop + kPlotHeight, x, kTop + kPlotHeight + 5, "axis");
        PutText(out, x, kTop + kPlotHeight + 18, "middle", FixedText(chart.xStart + t, decimals));
    }
    PutLine(out, kLeft, kTop + kPlotHeight, kLeft + plotWidth, kTop + kPlotHeight, "axis");

    const double slot = plotWidth / static_cast<double>(std::max<std::size_t>(points, 1));
    const auto x = [&](std::size_t i) { return kLeft + slot * (static_cast<double>(i) + 0.5); };
    for (const LineSeries &s : chart.series) {
        const CountAxis &axis = s.rightAxis ? rightAxis : leftAxis;
        const auto y = [&](double v) { return kTop + kPlotHeight * (1 - v / axis.top); };
        out.Put("<polyline class=\"series").Put(s.rightAxis ? " right" : "").Put("\" data-series=\"");
        PutEscaped(out, s.key).Put("\" stroke=\"");
        PutEscaped(out, s.colour).Put("\" data-values=\"");
        for (std::size_t i = 0; i < s.values.size(); ++i) {
            out.Put(i == 0 ? "" : " ").Unsigned(s.values[i]);
        }
        out.Put("\" points=\"");
        if (s.values.size() == 1) {
            // One interval: a level line across it.
            PutFixed(out, kLeft, 1).Put(',');
            PutFixed(out, y(drawn(s, 0)), 1).Put(' ');
            PutFixed(out, kLeft + plotWidth, 1).Put(',');
            PutFixed(out, y(drawn(s, 0)), 1);
        }
        const std::size_t whole = partial ? s.values.size() - 1 : s.values.size();
        for (std::size_t i = 0; s.values.size() > 1 && i < whole; ++i) {
            out.Put(i == 0 ? "" : " ");
            PutFixed(out, x(i), 1).Put(',');
            PutFixed(out, y(drawn(s, i)), 1);
        }
        out.Put("\"><title>");
        PutEscaped(out, s.name).Put("</title></polyline>");
        if (partial && s.values.size() == points) {
            const std::size_t last = points - 1;
            out.Put("<polyline class=\"partial\" data-series=\"");
            PutEscaped(out, s.key).Put("\" stroke=\"");
            PutEscaped(out, s.colour).Put("\" points=\"");
            PutFixed(out, x(last - 1), 1).Put(',');
            PutFixed(out, y(drawn(s, last - 1)), 1).Put(' ');
            PutFixed(out, x(last), 1).Put(',');
            PutFixed(out, y(drawn(s, last)), 1).Put("\"><title>");
            PutEscaped(out, s.name).Put(": the last interval, partial</title></polyline>");
        }
        for (std::size_t i = 0; points <= kMarkedPoints && points > 1 && i < s.values.size(); ++i) {
            out.Put("<circle class=\"dot\" fill=\"");
            PutEscaped(out, s.colour).Put("\" cx=\"");
            PutFixed(out, x(i), 1).Put("\" cy=\"");
            PutFixed(out, y(drawn(s, i)), 1).Put("\" r=\"").Put(partial && i + 1 == points ? "2" : "3").Put("\"/>");
        }
    }
    if (partial) {
        const std::string label = "last interval partial (" + FixedText(100 * chart.lastShare, 0) + " % covered)" +
                                  (scale < 1 ? ", drawn at its rate" : ", drawn as counted");
        PutText(out, kLeft + plotWidth - 4, kTop + 10, "end", label, "partial-label");
    }
    PutAxisTitles(out, chart.xTitle, "per interval", kHeight, plotWidth);
    out.Put("</svg>\n");
}

void PutBarChart(OutputBuffer &out, const BarChart &chart)
{
    if (chart.horizontal) {
        PutHorizontalBars(out, chart);
    } else {
        PutVerticalBars(out, chart);
    }
}

} // namespace tsp::ipdecode
