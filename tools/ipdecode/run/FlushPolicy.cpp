#include "FlushPolicy.h"

#include <unistd.h>

namespace tsp::ipdecode {

bool FlushesEachFrame(bool forced, bool inputIsStream, int outputFd)
{
    return forced || inputIsStream || ::isatty(outputFd) == 1;
}

} // namespace tsp::ipdecode
