/*
 * Hands the module's two shared tables to the general reset, also at unload.
 */
#include "ReassemblyTables.h"
#include "TableReset.h"

void ResetReassemblyTables() { EmptyReassemblyTables(IPFragReassemblyTable, IPIdentificationTable); }
