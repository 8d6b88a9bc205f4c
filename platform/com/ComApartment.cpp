// Per-thread COM state: whether the thread is in COM, in which model, and
// how many initialisations are still to be balanced.
#include "ComRuntime.h"

namespace {

struct ThreadApartment {
    std::uint32_t count = 0;
    std::uint32_t model = COINIT_MULTITHREADED;
};

thread_local ThreadApartment apartment;

} // namespace

HRESULT CoInitializeEx(void *reserved, std::uint32_t model)
{
    if (reserved != nullptr || (model != COINIT_MULTITHREADED && model != COINIT_APARTMENTTHREADED)) {
        return E_INVALIDARG;
    }
    if (apartment.count == 0) {
        apartment.model = model;
        apartment.count = 1;
        return S_OK;
    }
    if (apartment.model != model) {
        return RPC_E_CHANGED_MODE;
    }
    ++apartment.count;
    return S_FALSE;
}

HRESULT CoInitialize(void *reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize()
{
    if (apartment.count > 0) {
        --apartment.count;
    }
}

std::uint32_t CoGetInitializeCount() { return apartment.count; }
