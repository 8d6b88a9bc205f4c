// --only: which decoded frames are shown (and written with -w). Every frame
// is still decoded; the selection looks only at what the live pass found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "PassDigest.h"

namespace tsp::ipdecode {

class FrameSelection {
public:
    enum Kind : std::uint8_t {
        kRejected = 1 << 0,
        kTruncated = 1 << 1,
        kDuplicate = 1 << 2,
        kFragments = 1 << 3,
        kReassembled = 1 << 4,
        kGre = 1 << 5,
    };

    // "rejected,truncated,..." in any order and combination; nullopt, with
    // error naming the word at fault, for anything else.
    static std::optional<FrameSelection> Parse(std::string_view list, std::string &error);
    // The names Parse takes, comma-separated, for help and messages.
    static const char *Names();

    // Without --only everything is selected.
    bool SelectsEverything() const { return kinds_ == 0; }
    bool Selects(const PassOutcome &live, const PassDigest &digest) const;

private:
    std::uint8_t kinds_ = 0;
};

} // namespace tsp::ipdecode
