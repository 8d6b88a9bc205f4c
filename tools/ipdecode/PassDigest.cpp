#include "PassDigest.h"

#include <cstdio>

namespace tsp::ipdecode {

void PassDigest::Read(const AttributeCatalog &catalog,
                      const std::vector<tsl::local::AttributeRecord> &records)
{
    std::vector<std::int32_t> frames = std::move(fragmentFrames);
    frames.clear();
    *this = PassDigest{};

    using tsl::local::AttributeType;
    // The value of a record whose type carries a number; absent marks and
    // texts count only by their presence.
    for (const tsl::local::AttributeRecord &r : records) {
        const Role role = catalog.RoleOf(r.id);
        if (role == Role::Other) {
            continue;
        }
        const bool absent = r.type == AttributeType::Absent;
        const auto value = r.value;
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
            if (!absent && r.instance >= 0) {
                const auto index = static_cast<std::size_t>(r.instance);
                if (index >= frames.size()) {
                    frames.resize(index + 1, -1);
                }
                frames[index] = static_cast<std::int32_t>(value);
            }
            break;
        case Role::Direction: direction = absent ? 0 : static_cast<std::int32_t>(value); break;
        case Role::ReassembledDatagram:
        case Role::Other: break;
        }
    }
    fragmentFrames = std::move(frames);
}

const char *RejectReasonText(std::int32_t code)
{
    switch (code) {
    case 14: return "truncated header";
    case 15: return "header checksum failed";
    case 20: return "frame length check failed";
    case 21: return "header length below 5 words";
    case 22: return "version not 4";
    default: return "unknown reason";
    }
}

std::string StatusName(HRESULT status)
{
    switch (status) {
    case S_OK: return "S_OK";
    case S_FALSE: return "S_FALSE";
    case E_FAIL: return "E_FAIL";
    case E_POINTER: return "E_POINTER";
    case E_INVALIDARG: return "E_INVALIDARG";
    case E_OUTOFMEMORY: return "E_OUTOFMEMORY";
    default: break;
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

} // namespace tsp::ipdecode
