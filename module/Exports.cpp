// The module's two exported entry points.
#include <new>

#include "CDecodeIP.h"
#include "DecoderDescription.h"
#include "ModuleBoundary.h"
#include "TslExport.h"
#include "TslProtocolModule.h"
#include "Tsp_RFC_791_IP_ImplApp.h"

extern "C" TSL_EXPORT HRESULT TslProtocolModuleGetDecoder(std::int32_t, ITslProtocolDecoder **decoder)
{
    return WithinModule([&] {
        theApp.InitialiseOnce();
        if (decoder == nullptr) {
            return E_POINTER;
        }
        CDecodeIP *created = new (std::nothrow) CDecodeIP();
        if (created == nullptr) {
            return E_OUTOFMEMORY;
        }
        *decoder = created;
        return S_OK;
    });
}

extern "C" TSL_EXPORT HRESULT TslProtocolModuleGetXMLConfig(char *buffer, std::int32_t maxLength,
                                                            std::int32_t *length)
{
    return WithinModule([&] {
        theApp.InitialiseOnce();
        return decoderDescription.WriteDecoderDescription(buffer, maxLength, length, nullptr);
    });
}
