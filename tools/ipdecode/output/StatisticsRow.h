// One row of the statistics table, as the text table prints it and the
// HTML report links it: the topic says which part of the report tells more.
#pragma once

#include <cstdint>
#include <string>

namespace tsp::ipdecode {

enum class StatisticsTopic {
    None,
    Frames,
    Messages,
    Decoded,
    Rejected,
    Fragments,
    Overlapping,
    Conflicting,
    Reassembled,
    TooLarge,
    Incomplete,
    Duplicates,
};

struct StatisticsRow {
    std::string label;
    std::string value;
    int depth = 0;  // indentation: a part of the row above
    StatisticsTopic topic = StatisticsTopic::None;
    // Where the row stands in the table with every row shown, so that the
    // tables of parts of a capture, each with its own rarer rows, merge in
    // one order.
    std::uint32_t order = 0;
};

} // namespace tsp::ipdecode
