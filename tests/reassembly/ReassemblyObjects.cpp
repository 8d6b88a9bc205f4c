// The module-wide reassembly objects for the unit tests, which build the
// reassembly sources without the module that normally defines them.
#include "ReassemblyTables.h"

FragmentTable IPFragReassemblyTable;
IdentificationTable IPIdentificationTable;
std::int32_t nextDatagramSerial = 0;
