#include "FrameSelection.h"

#include <array>
#include <utility>

namespace tsp::ipdecode {

namespace {

constexpr std::array<std::pair<std::string_view, FrameSelection::Kind>, 6> kKinds{{
    {"rejected", FrameSelection::kRejected},
    {"truncated", FrameSelection::kTruncated},
    {"duplicate", FrameSelection::kDuplicate},
    {"fragments", FrameSelection::kFragments},
    {"reassembled", FrameSelection::kReassembled},
    {"gre", FrameSelection::kGre},
}};

} // namespace

const char *FrameSelection::Names()
{
    return "rejected,truncated,duplicate,fragments,reassembled,gre";
}

std::optional<FrameSelection> FrameSelection::Parse(std::string_view list, std::string &error)
{
    FrameSelection selection;
    while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view word = list.substr(0, comma);
        std::uint8_t kind = 0;
        for (const auto &[name, bit] : kKinds) {
            if (word == name) {
                kind = bit;
            }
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

bool FrameSelection::Selects(const PassOutcome &live, const PassDigest &digest) const
{
    if (kinds_ == 0) {
        return true;
    }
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
