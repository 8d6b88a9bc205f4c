// Every module-wide object, defined here in the order the module builds
// them at load; C++ destroys them in the reverse order at unload. Keeping
// them in one translation unit is what fixes that order.
#include "AttributeIds.h"
#include "AttributeRegistry.h"
#include "DecoderDescription.h"
#include "ModuleLogger.h"
#include "ReassemblyTables.h"
#include "TableReset.h"
#include "Tsp_RFC_791_IP_ImplApp.h"

// 1. The attribute registry, then one registration per name. Each
//    identifier holds -1 once its registration has run.
AttributeRegistry attributeRegistry;

#define TSP_REGISTER_ATTRIBUTE(name) std::int32_t name = RegisterAttributeName(#name, &name);
TSP_IPV4_ATTRIBUTE_NAMES(TSP_REGISTER_ATTRIBUTE)
#undef TSP_REGISTER_ATTRIBUTE

// 2. The reassembly tables, empty and without storage until first used, and
//    the serial of reassembly candidates. The decoder's initialise and
//    terminate empty the tables; so does the unload reset, which goes just
//    before them, for a decoder that was never terminated.
FragmentTable IPFragReassemblyTable;
IdentificationTable IPIdentificationTable;
std::int32_t nextDatagramSerial = 0;
const ReassemblyTablesUnloadReset reassemblyTablesUnloadReset;

// 3. The decoder description.
const DecoderDescription decoderDescription{
    .family = "RFC",
    .decoderName = "IP",
    .versionNumber = 0x00010000,
    .vendor = "Tessal Ltd.",
    .bindings = {},
};

// 4. The module object, empty until the first export call. Destroyed after
//    the logger, it releases the sub-decoder modules last.
Tsp_RFC_791_IP_ImplApp theApp;

// 5. The module logger, last: at unload it ends its binding while the
//    module object still holds the sub-decoder modules.
CTsuLoggerTslLogging moduleLogger("tessal.fileformats.tsp_rfc_791_ip", nullptr);
