// libFuzzer target for the capture-reading path of ipdecode: link-layer
// frames of every link type it reads, and whole capture files through
// libpcap, with every IPv4 datagram found decoded by the built module
// (CaptureInput.h).
#include "CaptureInput.h"
#include "FuzzModule.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tspfuzz::LoadFuzzModule();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    tspfuzz::Report(tspfuzz::PlayCaptureInput(tspfuzz::FuzzModule(), {data, size}));
    return 0;
}
