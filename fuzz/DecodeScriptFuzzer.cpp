// libFuzzer target for the decode entry points: every input is a decode
// script (DecodeScript.h) played against the built module, loaded through
// its exports the way a host loads it.
#include "DecodeScript.h"
#include "FuzzModule.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tsp::fuzz::LoadFuzzModule();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    tsp::fuzz::Report(tsp::fuzz::PlayDecodeScript(tsp::fuzz::FuzzModule(), {data, size}));
    return 0;
}
