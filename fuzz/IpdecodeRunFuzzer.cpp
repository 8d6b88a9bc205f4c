// libFuzzer target for ipdecode's own code: a whole capture through its
// per-frame pipeline with its analysis and writers, output to /dev/null
// (IpdecodeRun.h).
#include <cstring>
#include <vector>

#include "FuzzModule.h"
#include "IpdecodeRun.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    tsp::fuzz::LoadFuzzModule();
    // ipdecode says on standard error what is wrong with a damaged capture,
    // a line or more for most inputs. Unless told otherwise, libFuzzer
    // closes standard error for the target and keeps its own and the
    // sanitizers' reports (flags are read after this function).
    bool maskGiven = false;
    for (int i = 1; i < *argc; ++i) {
        maskGiven = maskGiven || std::strncmp((*argv)[i], "-close_fd_mask=", 15) == 0;
    }
    if (!maskGiven) {
        static std::vector<char *> arguments;
        static char mask[] = "-close_fd_mask=2";
        arguments.assign(*argv, *argv + *argc);
        arguments.insert(arguments.begin() + 1, mask);
        arguments.push_back(nullptr);
        *argc += 1;
        *argv = arguments.data();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    tsp::fuzz::Report(tsp::fuzz::PlayIpdecodeRun(tsp::fuzz::ModulePathInUse(), {data, size}));
    return 0;
}
