#include "FrameSelection.h"

#include <algorithm>

namespace tsp::ipdecode {

static_assert(std::ranges::count(FrameSelection::kChoices, '|') + 1 == 6, "one name for each bit of Kind");

const char *FrameSelection::Names()
{
    static const std::string names = [] {
        std::string text(kChoices);
        std::ranges::replace(text, '|', ',');
        return text;
    }();
    return names.c_str();
}

std::optional<FrameSelection> FrameSelection::Parse(std::string_view list, std::string &error)
{
    FrameSelection selection;
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view word = list.substr(0, comma);
        std::uint8_t kind = 0;
        std::string_view choices = kChoices;
        for (std::uint8_t bit = 1; !choices.empty() && kind == 0; bit = static_cast<std::uint8_t>(bit << 1)) {
            const std::size_t bar = choices.find('|');
            if (choices.substr(0, bar) == word) {
                kind = bit;
            }
            choices = bar == std::string_view::npos ? std::string_view() : choices.substr(bar + 1);
        }
        if (kind == 0) {
            error = "--only: '" + std::string(word) + "' is none of " + Names();
            return std::nullopt;
        }
        selection.kinds_ |= kind;
        if (comma == std::string_view::npos) {
            return selection;
        }
        list.remove_prefix(comma + 1);
    }
}

bool FrameSelection::SelectsKinds(const PassOutcome &live, const PassDigest &digest) const
{
    std::uint8_t found = 0;
    if (digest.corruptedCode >= 0 || live.status != S_OK) {
        found |= kRejected;
    }
    if (digest.truncated) {
        found |= kTruncated;
    }
    if (digest.duplicated) {
        found |= kDuplicate;
    }
    if (digest.IsFragment()) {
        found |= kFragments;
    }
    if (digest.fragment == PassDigest::Fragment::Reassembled) {
        found |= kReassembled;
    }
    if (digest.networkAddresses) {
        found |= kGre;
    }
    return (found & kinds_) != 0;
}

} // namespace tsp::ipdecode
