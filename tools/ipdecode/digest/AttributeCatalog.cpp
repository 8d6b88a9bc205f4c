#include "AttributeCatalog.h"

#include <algorithm>
#include <limits>

namespace tsp::ipdecode {

namespace {

struct KnownAttribute {
    std::string_view name;
    Role role;
};

constexpr KnownAttribute kKnown[] = {
    {"ATTR_ID_GPRS_IP_SOURCE_ADDRESS", Role::Source},
    {"ATTR_ID_GPRS_IP_DEST_ADDRESS", Role::Destination},
    {"ATTR_ID_GPRS_IP_PROTOCOL", Role::Protocol},
    {"ATTR_ID_GPRS_IP_IDENTIFICATION", Role::Identification},
    {"ATTR_ID_GPRS_IP_FRAMELENGTH_FULL", Role::TotalLength},
    {"ATTR_ID_GPRS_IP_DONTFRAGMENT", Role::DontFragment},
    {"ATTR_ID_GPRS_IP_MOREFRAGMENT", Role::MoreFragments},
    {"ATTR_ID_GPRS_IP_FRAGMENTOFFSET", Role::FragmentOffset},
    {"ATTR_ID_GPRS_IP_PACKET_TRUNCATED", Role::Truncated},
    {"ATTR_ID_PACKET_CORRUPTED", Role::Corrupted},
    {"ATTR_ID_IP_PACKET_DUPLICATED", Role::Duplicated},
    {"ATTR_ID_IS_REASSEMBLED_IP_DATAGRAM", Role::IsReassembled},
    {"ATTR_ID_NUM_FRAGMENTS_IN_PACKET", Role::FragmentCount},
    {"ATTR_ID_FRAGMENT_MESSAGE_NUMBER", Role::FragmentMessageNumber},
    {"ATTR_ID_REASSEMBLED_IP_DATAGRAM", Role::ReassembledDatagram},
    {"ATTR_ID_NW_SOURCE_ADDRESS", Role::NetworkSource},
    {"ATTR_ID_NW_DEST_ADDRESS", Role::NetworkDestination},
    {"ATTR_ID_IP_DIR", Role::Direction},
};

// The per-fragment message numbers come as one value per instance.
constexpr std::string_view kIndexed[] = {
    "ATTR_ID_FRAGMENT_MESSAGE_NUMBER",
    "ATTR_ID_DATAGRAM_SEGMENTED_MSGS",
};

// A resolver that numbers its names sparsely would make the flat table
// huge; beyond this spread names are simply not shown.
constexpr std::int64_t kMaxIdSpread = 1 << 16;

Role RoleOfName(std::string_view name)
{
    for (const KnownAttribute &known : kKnown) {
        if (known.name == name) {
            return known.role;
        }
    }
    return Role::Other;
}

} // namespace

void AttributeCatalog::Build(const tsl::local::LocalResolver &resolver)
{
    entries_.clear();
    roles_ = RoleTable();
    std::int64_t low = std::numeric_limits<std::int64_t>::max();
    std::int64_t high = std::numeric_limits<std::int64_t>::min();
    for (const std::string &name : resolver.Requests()) {
        const std::int32_t id = resolver.IdOf(name);
        if (id >= 0) {
            low = std::min<std::int64_t>(low, id);
            high = std::max<std::int64_t>(high, id);
        }
    }
    if (low > high || high - low >= kMaxIdSpread) {
        return;
    }
    firstId_ = static_cast<std::int32_t>(low);
    entries_.resize(static_cast<std::size_t>(high - low + 1));
    std::vector<Role> roles(entries_.size(), Role::Other);
    for (const std::string &name : resolver.Requests()) {
        const std::int32_t id = resolver.IdOf(name);
        if (id < 0) {
            continue;
        }
        Entry &entry = entries_[static_cast<std::size_t>(id - firstId_)];
        entry.name = name;
        entry.role = RoleOfName(name);
        // Every address attribute of the module is a 32-bit value whose name
        // says ADDRESS; they are shown dotted.
        entry.address = name.find("ADDRESS") != std::string::npos;
        entry.indexed = std::find(std::begin(kIndexed), std::end(kIndexed), name) != std::end(kIndexed);
        roles[static_cast<std::size_t>(id - firstId_)] = entry.role;
    }
    roles_ = RoleTable(firstId_, std::move(roles));
}

std::string_view AttributeCatalog::NameOf(std::int32_t id) const
{
    const Entry *entry = Lookup(id);
    return entry != nullptr ? std::string_view(entry->name) : std::string_view();
}

} // namespace tsp::ipdecode
