#include "TargetPolicies.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace tsp::ipdecode {

namespace {

std::uint32_t EndOf(const PolicyFragment &fragment)
{
    return fragment.offset + static_cast<std::uint32_t>(fragment.bytes.size());
}

// For windows and solaris: which fragments a later one replaces whole,
// found in O(n log n) with a prefix maximum over the starts seen so far,
// walking the arrivals backwards.
std::vector<bool> Replaced(std::span<const PolicyFragment> arrivals, bool endMayMatch)
{
    std::vector<std::uint32_t> starts;
    starts.reserve(arrivals.size());
    for (const PolicyFragment &fragment : arrivals) {
        starts.push_back(fragment.offset);
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    // A Fenwick tree of the furthest end among later fragments, by start.
    std::vector<std::uint64_t> furthest(starts.size() + 1, 0);
    const auto rank = [&starts](std::uint32_t start) {
        return static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), start) - starts.begin());
    };
    std::vector<bool> replaced(arrivals.size(), false);
    for (std::size_t i = arrivals.size(); i-- > 0;) {
        const std::size_t below = rank(arrivals[i].offset);  // starts strictly before this one
        std::uint64_t reach = 0;
        for (std::size_t at = below; at > 0; at &= at - 1) {
            reach = std::max(reach, furthest[at]);
        }
        // An end of end + 1 stands for "ends at or after".
        const std::uint64_t end = EndOf(arrivals[i]);
        replaced[i] = endMayMatch ? reach >= end + 1 : reach > end + 1;
        for (std::size_t at = below + 1; at < furthest.size(); at += at & (0 - at)) {
            furthest[at] = std::max(furthest[at], end + 1);
        }
    }
    return replaced;
}

} // namespace

std::string_view PolicyName(TargetPolicy policy)
{
    switch (policy) {
    case TargetPolicy::Bsd: return "bsd";
    case TargetPolicy::BsdRight: return "bsd-right";
    case TargetPolicy::Linux: return "linux";
    case TargetPolicy::First: return "first";
    case TargetPolicy::Last: return "last";
    case TargetPolicy::Windows: return "windows";
    case TargetPolicy::Solaris: return "solaris";
    }
    return "?";
}

std::vector<std::uint8_t> RebuildAs(TargetPolicy policy, std::span<const PolicyFragment> arrivals,
                                    std::uint32_t length)
{
    // The order to paint in, as indexes into the arrivals: the byte a
    // position keeps is painted last.
    std::vector<std::size_t> order(arrivals.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<bool> skipped(arrivals.size(), false);
    const auto byOffset = [&](bool lowWins, bool earlyWins) {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            if (arrivals[a].offset != arrivals[b].offset) {
                return lowWins ? arrivals[a].offset > arrivals[b].offset : arrivals[a].offset < arrivals[b].offset;
            }
            return earlyWins ? a > b : a < b;
        });
    };
    switch (policy) {
    case TargetPolicy::Bsd: byOffset(true, true); break;
    case TargetPolicy::BsdRight: byOffset(false, false); break;
    case TargetPolicy::Linux: byOffset(true, false); break;
    case TargetPolicy::First: std::reverse(order.begin(), order.end()); break;
    case TargetPolicy::Last: break;
    case TargetPolicy::Windows:
    case TargetPolicy::Solaris:
        skipped = Replaced(arrivals, policy == TargetPolicy::Solaris);
        std::reverse(order.begin(), order.end());
        break;
    }
    std::vector<std::uint8_t> payload(length, 0);
    for (const std::size_t i : order) {
        const PolicyFragment &fragment = arrivals[i];
        if (skipped[i] || fragment.offset >= length) {
            continue;
        }
        const std::size_t count = std::min<std::size_t>(fragment.bytes.size(), length - fragment.offset);
        if (count != 0) {
            std::memcpy(payload.data() + fragment.offset, fragment.bytes.data(), count);
        }
    }
    return payload;
}

PolicySet PoliciesDiffering(std::span<const PolicyFragment> arrivals, std::uint32_t length)
{
    const std::vector<std::uint8_t> module = RebuildAs(kModulePolicy, arrivals, length);
    PolicySet differing = 0;
    for (const TargetPolicy policy : kTargetPolicies) {
        if (policy != kModulePolicy && RebuildAs(policy, arrivals, length) != module) {
            differing |= PolicyBit(policy);
        }
    }
    return differing;
}

std::string PolicyNames(PolicySet policies)
{
    std::string names;
    for (const TargetPolicy policy : kTargetPolicies) {
        if ((policies & PolicyBit(policy)) != 0) {
            names += names.empty() ? "" : ", ";
            names += PolicyName(policy);
        }
    }
    return names;
}

} // namespace tsp::ipdecode
