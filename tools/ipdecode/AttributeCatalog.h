// What the host knows about the attributes a module asked it to number:
// the name behind each identifier, how to show its value, and which ones
// the statistics and the summary line look at.
//
// Built once after Initialize from the resolver's answers, then read per
// record through a flat table indexed by identifier: no lookup by name
// while decoding.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "LocalHost.h"

namespace tsp::ipdecode {

// The attributes ipdecode interprets; every other one is shown by name only.
enum class Role : std::uint8_t {
    Other,
    Source,
    Destination,
    Protocol,
    Identification,
    TotalLength,
    DontFragment,
    MoreFragments,
    FragmentOffset,
    Truncated,
    Corrupted,
    Duplicated,
    IsReassembled,
    FragmentCount,
    FragmentMessageNumber,
    ReassembledDatagram,
    NetworkSource,
    NetworkDestination,
    Direction,
};

class AttributeCatalog {
public:
    // Every name the module asked the resolver for.
    void Build(const tsl::local::LocalResolver &resolver);

    Role RoleOf(std::int32_t id) const
    {
        // Unsigned wrap-around turns an identifier below the first into a
        // huge index, so one comparison bounds both sides.
        const std::uint64_t index = static_cast<std::uint64_t>(static_cast<std::int64_t>(id) - firstId_);
        return index < roles_.size() ? roles_[index] : Role::Other;
    }
    // The attribute's name, or an empty view for an identifier never handed out.
    std::string_view NameOf(std::int32_t id) const;
    // An address value, shown dotted.
    bool IsAddress(std::int32_t id) const
    {
        const Entry *entry = Lookup(id);
        return entry != nullptr && entry->address;
    }
    // An attribute with one value per instance, shown as a list even when
    // only one instance was reported.
    bool IsIndexed(std::int32_t id) const
    {
        const Entry *entry = Lookup(id);
        return entry != nullptr && entry->indexed;
    }

private:
    struct Entry {
        std::string name;
        Role role = Role::Other;
        bool address = false;
        bool indexed = false;
    };
    const Entry *Lookup(std::int32_t id) const
    {
        if (id < firstId_ || entries_.empty()) {
            return nullptr;
        }
        const auto index = static_cast<std::uint64_t>(static_cast<std::int64_t>(id) - firstId_);
        return index < entries_.size() && !entries_[index].name.empty() ? &entries_[index] : nullptr;
    }

    std::int32_t firstId_ = 0;
    std::vector<Entry> entries_;
    // The roles alone, one byte per identifier: what every record is
    // checked against while decoding.
    std::vector<Role> roles_;
};

} // namespace tsp::ipdecode
