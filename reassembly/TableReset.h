// Empties both reassembly tables and destroys every value they point to,
// for every decoder object of the module at once.
#pragma once

#include "TableValues.h"

// Afterwards both tables hold no entry and no storage, their pools
// included, as at load. The fragment table goes first.
void EmptyReassemblyTables(FragmentTable &fragments, IdentificationTable &identifications);

// The same for the module-wide tables. nextDatagramSerial carries on where
// it was.
void ResetReassemblyTables();

// Runs the reset when destroyed. Defined right after the tables among the
// module-wide objects, it goes at unload just before they do, so a module
// unloaded while a decoder was never terminated still destroys every held
// fragment and flow history instead of leaking them.
class ReassemblyTablesUnloadReset {
public:
    ReassemblyTablesUnloadReset() = default;
    ~ReassemblyTablesUnloadReset() { ResetReassemblyTables(); }
    ReassemblyTablesUnloadReset(const ReassemblyTablesUnloadReset &) = delete;
    ReassemblyTablesUnloadReset &operator=(const ReassemblyTablesUnloadReset &) = delete;
};
