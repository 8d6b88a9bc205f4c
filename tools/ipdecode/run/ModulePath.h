// Which decoder module ipdecode loads.
#pragma once

#include <string>

namespace tsp::ipdecode {

// The module installed beside the executable, in the package's own library
// folder (../lib/MULTIARCH/tsp-ipv4/Tsp_RFC_791_IP.so), as the build tree
// has it too, from the folder that holds the running program, found through
// /proc/self/exe or else the path the program was started by, made
// absolute when the program starts. Empty when neither tells the folder:
// the working folder is never taken for it.
std::string DefaultModulePath();

// The file to load for --module's value (empty: the default). A name
// without a folder is a file in the working folder, as with every other
// file argument, not a name for the loader's library search.
std::string ModuleToLoad(const std::string &moduleOption);

} // namespace tsp::ipdecode
