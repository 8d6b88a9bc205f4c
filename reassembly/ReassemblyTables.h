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
