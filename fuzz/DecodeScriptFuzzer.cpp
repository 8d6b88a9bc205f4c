// libFuzzer target for the decode entry points: every input is a decode
// script (DecodeScript.h) played against the built module, loaded through
// its exports the way a host loads it.
#include "DecodeScript.h"
#include "FuzzModule.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tspfuzz::LoadFuzzModule();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    tspfuzz::Report(tspfuzz::PlayDecodeScript(tspfuzz::FuzzModule(), {data, size}));
    return 0;
}
