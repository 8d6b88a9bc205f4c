// One decode pass as ipdecode sees it: the module's status and outputs,
// and what its attributes say, taken one record at a time as the sink
// receives them (DigestingSink) or read from the records of a pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AttributeCatalog.h"
#include "DecoderDriver.h"
#include "LocalHost.h"
#include "TslStatus.h"

namespace tsp::ipdecode {

using tsl::local::PassOutcome;

// How much of each pass's digest a run reads. A per-frame writer reads all
// of it; the statistics, --only and ipdecode's own analysis read only
// whether the header was rejected, truncated, a duplicate, a fragment or a
// GRE payload, and the fragments a reassembled datagram used; the report
// reads the total length and the fragment count besides. Attributes of any
// other role are then not taken at all, and their fields keep the values
// Begin gives them.
enum class DigestScope : std::uint8_t { Everything, Report, Statistics };

// Whether attributes of role go into a digest of scope.
constexpr bool InScope(DigestScope scope, Role role)
{
    if (scope == DigestScope::Everything) {
        return role != Role::Other;
    }
    switch (role) {
    case Role::TotalLength:
    case Role::FragmentCount: return scope == DigestScope::Report;
    case Role::Truncated:
    case Role::Corrupted:
    case Role::Duplicated:
    case Role::MoreFragments:
    case Role::FragmentOffset:
    case Role::IsReassembled:
    case Role::FragmentMessageNumber:
    case Role::NetworkSource: return true;
    default: return false;
    }
}

struct PassDigest {
    enum class Fragment : std::uint8_t { No, Held, Reassembled };

    bool hasAddresses = false;  // header or GRE network addresses
    bool networkAddresses = false;
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::int32_t protocol = -1;
    std::int32_t identification = -1;
    std::int32_t totalLength = -1;
    bool dontFragment = false;
    bool moreFragments = false;
    std::int32_t fragmentOffsetUnits = -1;
    bool truncated = false;
    std::int32_t corruptedCode = -1;
    bool duplicated = false;
    Fragment fragment = Fragment::No;
    std::int32_t fragmentCount = -1;
    std::int32_t direction = 0;
    // Message numbers of the fragments of a reassembled datagram, by instance.
    std::vector<std::int32_t> fragmentFrames;

    // Forgets the last pass; the vector keeps its storage from message to
    // message.
    void Begin();
    // One setter call of the pass, by the role of its attribute. Absent
    // marks and texts count only by their presence. Inline: the sink calls
    // it for every attribute the module reports.
    void Take(Role role, tsl::local::AttributeType type, std::int64_t value, std::int32_t instance);
    // Begin, then every record in turn.
    void Read(const AttributeCatalog &catalog, const std::vector<tsl::local::AttributeRecord> &records);

    bool operator==(const PassDigest &) const = default;

    bool IsFragment() const
    {
        return fragment != Fragment::No || moreFragments || fragmentOffsetUnits > 0;
    }

private:
    // Out of line, so that the vector's growth stays off Take's path.
    void TakeFragmentFrame(std::size_t index, std::int32_t frame);
};

inline void PassDigest::Take(Role role, tsl::local::AttributeType type, std::int64_t value, std::int32_t instance)
{
    const bool absent = type == tsl::local::AttributeType::Absent;
    switch (role) {
    case Role::Source:
        if (!absent) {
            source = static_cast<std::uint32_t>(value);
            hasAddresses = true;
        }
        break;
    case Role::Destination:
        if (!absent) {
            destination = static_cast<std::uint32_t>(value);
        }
        break;
    case Role::NetworkSource:
        if (!absent) {
            source = static_cast<std::uint32_t>(value);
            hasAddresses = true;
            networkAddresses = true;
        }
        break;
    case Role::NetworkDestination:
        if (!absent) {
            destination = static_cast<std::uint32_t>(value);
        }
        break;
    case Role::Protocol: protocol = absent ? -1 : static_cast<std::int32_t>(value); break;
    case Role::Identification: identification = absent ? -1 : static_cast<std::int32_t>(value); break;
    case Role::TotalLength: totalLength = absent ? -1 : static_cast<std::int32_t>(value); break;
    case Role::DontFragment: dontFragment = !absent && value != 0; break;
    case Role::MoreFragments: moreFragments = !absent && value != 0; break;
    case Role::FragmentOffset: fragmentOffsetUnits = absent ? -1 : static_cast<std::int32_t>(value); break;
    case Role::Truncated: truncated = !absent && value != 0; break;
    case Role::Corrupted: corruptedCode = absent ? -1 : static_cast<std::int32_t>(value); break;
    case Role::Duplicated: duplicated = !absent; break;
    case Role::IsReassembled:
        // The module marks a fragment that completes nothing with an
        // absent value, and the one that completes its datagram with 1.
        fragment = absent || value == 0 ? Fragment::Held : Fragment::Reassembled;
        break;
    case Role::FragmentCount: fragmentCount = absent ? -1 : static_cast<std::int32_t>(value); break;
    case Role::FragmentMessageNumber:
        if (!absent && instance >= 0) {
            TakeFragmentFrame(static_cast<std::size_t>(instance), static_cast<std::int32_t>(value));
        }
        break;
    case Role::Direction: direction = absent ? 0 : static_cast<std::int32_t>(value); break;
    case Role::ReassembledDatagram:
    case Role::Other: break;
    }
}

// What one of the module's reason codes (ATTR_ID_PACKET_CORRUPTED) means.
const char *RejectReasonText(std::int32_t code);

// "S_OK", "E_FAIL", ... or the status in hex.
std::string StatusName(HRESULT status);

} // namespace tsp::ipdecode
