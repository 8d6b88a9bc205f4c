// Stand-ins for broken decoder modules, to show that ipdecode refuses them
// with one line: built once without the decoder export, and once with a
// decoder export that fails.
#include <cstdint>

#include "TslProtocolModule.h"

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

STUB_EXPORT HRESULT TslProtocolModuleGetXMLConfig(char *, std::int32_t, std::int32_t *length)
{
    if (length != nullptr) {
        *length = 0;
    }
    return S_OK;
}

#ifdef TSP_STUB_FAILING_DECODER
STUB_EXPORT HRESULT TslProtocolModuleGetDecoder(std::int32_t, ITslProtocolDecoder **) { return E_OUTOFMEMORY; }
#endif
