// Where ipdecode finds the decoder module when --module does not say.
#pragma once

#include <string>

namespace tsp::ipdecode {

// The module installed beside the executable: ../lib/Tsp_RFC_791_IP.so
// from the folder that holds the running program.
std::string DefaultModulePath();

} // namespace tsp::ipdecode
