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
#include <utility>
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

// The role of each identifier from a first one on, one byte each: a lookup
// is one comparison and one load.
class RoleTable {
public:
    RoleTable() = default;
    RoleTable(std::int32_t firstId, std::vector<Role> roles)
        : firstId_(firstId), count_(roles.size()), roles_(std::move(roles))
    {
    }

    Role Of(std::int32_t id) const
    {
        // Unsigned wrap-around turns an identifier below the first into a
        // huge index, so one comparison bounds both sides.
        const std::uint64_t index = static_cast<std::uint64_t>(static_cast<std::int64_t>(id) - firstId_);
        return index < count_ ? roles_[index] : Role::Other;
    }
    // The same table with every role keep refuses made Other.
    template <typename Keep>
    RoleTable Only(Keep keep) const
    {
        std::vector<Role> kept = roles_;
        for (Role &role : kept) {
            role = keep(role) ? role : Role::Other;
        }
        return RoleTable(static_cast<std::int32_t>(firstId_), std::move(kept));
    }

private:
    std::int64_t firstId_ = 0;
    std::uint64_t count_ = 0;
    std::vector<Role> roles_;
};

class AttributeCatalog {
public:
    // Every name the module asked the resolver for.
    void Build(const tsl::local::LocalResolver &resolver);

    Role RoleOf(std::int32_t id) const { return roles_.Of(id); }
    const RoleTable &Roles() const { return roles_; }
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
    // The roles alone: what every record is checked against while decoding.
    RoleTable roles_;
};

} // namespace tsp::ipdecode
