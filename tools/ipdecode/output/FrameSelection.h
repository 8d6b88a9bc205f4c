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

    // The names Parse takes, in the order of Kind's bits. The help shows
    // them as they are here, and the bash completion reads them from there.
    static constexpr std::string_view kChoices = "rejected|truncated|duplicate|fragments|reassembled|gre";

    // "rejected,truncated,..." in any order and combination; nullopt, with
    // error naming the word at fault, for anything else.
    static std::optional<FrameSelection> Parse(std::string_view list, std::string &error);
    // kChoices comma-separated, for messages.
    static const char *Names();

    // Without --only everything is selected.
    bool SelectsEverything() const { return kinds_ == 0; }
    bool Selects(const PassOutcome &live, const PassDigest &digest) const
    {
        return kinds_ == 0 || SelectsKinds(live, digest);
    }

private:
    bool SelectsKinds(const PassOutcome &live, const PassDigest &digest) const;

    std::uint8_t kinds_ = 0;
};

} // namespace tsp::ipdecode
