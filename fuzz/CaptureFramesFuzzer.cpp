// libFuzzer target for the capture-reading path of ipdecode: link-layer
// frames of every link type it reads, and whole capture files through
// libpcap, with every IPv4 datagram found decoded by the built module
// (CaptureInput.h).
#include "CaptureInput.h"
#include "FuzzModule.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tsp::fuzz::LoadFuzzModule();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    tsp::fuzz::Report(tsp::fuzz::PlayCaptureInput(tsp::fuzz::FuzzModule(), {data, size}));
    return 0;
}
