// The keys of the two reassembly tables. Addresses are 32-bit numbers whose
// most significant byte is the header's first address byte.
//
// The hashes are fixed formulas in wrapping unsigned 32-bit arithmetic; the
// tables take them modulo their bucket count, so changing a constant here
// changes which chain a datagram or flow lands in.
#pragma once

#include <cstdint>

// The datagram a fragment belongs to: the four fields RFC 791 names.
struct IPFragReassemblyKey {
    std::uint8_t protocol = 0;
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::uint16_t identification = 0;

    bool operator==(const IPFragReassemblyKey &) const = default;

    std::uint32_t Hash() const
    {
        return source * 8261505u + static_cast<std::uint32_t>(protocol) * 780587199u +
               destination * 65599u + static_cast<std::uint32_t>(identification);
    }
};

// One flow, whose recent identifications the duplicate check remembers.
struct IPIdentificationKey {
    std::uint8_t protocol = 0;
    std::uint32_t source = 0;
    std::uint32_t destination = 0;

    bool operator==(const IPIdentificationKey &) const = default;

    std::uint32_t Hash() const
    {
        return static_cast<std::uint32_t>(protocol) * 8261505u + source * 65599u + destination;
    }
};
