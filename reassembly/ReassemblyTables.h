// The module-wide state of reassembly and duplicate detection. Every
// decoder object of the module shares it; the objects are defined with the
// other module-wide objects, in load order, in module/ModuleObjects.cpp.
#pragma once

#include <cstdint>

#include "TableValues.h"

// Datagrams being reassembled, one entry per datagram key.
extern FragmentTable IPFragReassemblyTable;
// Recent identifications of every flow seen since the last reset.
extern IdentificationTable IPIdentificationTable;
// The serial the next reassembly candidate takes. Never reset.
extern std::int32_t nextDatagramSerial;

// Starts loading the fragment table's index slot for a fragment's
// datagram as soon as its header is read: the checks and attributes that
// come before the fragment step hide part of the miss a large table has
// there. The lookup hash it returns is the fragment step's, so that the key
// is hashed once. Inline, for the reason KeyIndex::Prefetch gives.
[[gnu::always_inline]] inline std::uint64_t PrefetchFragmentDatagram(const IPFragReassemblyKey &key)
{
    const std::uint64_t hash = IPFragReassemblyTable.LookupHash(key);
    IPFragReassemblyTable.Prefetch(hash);
    return hash;
}
