// How other IP stacks would rebuild a datagram from overlapping fragments:
// the target-based policies of Novak's reassembly study (bsd, bsd-right,
// linux, first, last, windows, solaris), as Suricata's defragmenter names
// them. The module's own rule (lowest offset wins, the earlier arrival at
// equal offsets) is the bsd policy; an analyst wants to know which other
// targets would see other bytes.
//
// Each policy is a rule for which fragment's byte a position keeps:
//   bsd        lowest offset, then the earlier arrival
//   bsd-right  highest offset, then the later arrival
//   linux      lowest offset, then the later arrival
//   first      the earlier arrival
//   last       the later arrival
//   windows    the earlier arrival, except that a later fragment starting
//              before and ending after an earlier one replaces it whole
//   solaris    as windows, with the later one ending at or after it
// Each rebuild paints the fragments in an order where the winner comes
// last, so that it costs what the fragments' bytes do.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tsp::ipdecode {

enum class TargetPolicy : std::uint8_t { Bsd, BsdRight, Linux, First, Last, Windows, Solaris };

inline constexpr std::array<TargetPolicy, 7> kTargetPolicies = {
    TargetPolicy::Bsd,  TargetPolicy::BsdRight, TargetPolicy::Linux,  TargetPolicy::First,
    TargetPolicy::Last, TargetPolicy::Windows,  TargetPolicy::Solaris};

// The policy the module rebuilds by.
inline constexpr TargetPolicy kModulePolicy = TargetPolicy::Bsd;

// "bsd", "bsd-right", "linux", ...
std::string_view PolicyName(TargetPolicy policy);

// A set of policies, one bit each by their order in kTargetPolicies.
using PolicySet = std::uint8_t;
constexpr PolicySet PolicyBit(TargetPolicy policy) { return static_cast<PolicySet>(1u << static_cast<unsigned>(policy)); }

// One fragment's payload at its byte offset in the datagram.
struct PolicyFragment {
    std::uint32_t offset = 0;
    std::span<const std::uint8_t> bytes;
};

// The payload of `length` bytes the policy rebuilds from the fragments,
// given in arrival order; bytes no fragment covers are 0.
std::vector<std::uint8_t> RebuildAs(TargetPolicy policy, std::span<const PolicyFragment> arrivals,
                                    std::uint32_t length);

// The policies whose payload differs from the module's.
PolicySet PoliciesDiffering(std::span<const PolicyFragment> arrivals, std::uint32_t length);

// "linux, windows, solaris, last" in kTargetPolicies' order; empty for none.
std::string PolicyNames(PolicySet policies);

} // namespace tsp::ipdecode
