// Binding of CTsuLoggerTslLogging to the host's logging service, and the
// end of that binding when the logger is destroyed.
#include "CTsuLoggerTslLogging.h"
#include "ComError.h"
#include "ComRuntime.h"

namespace {

// In-process server, in-process handler and local server: wherever the
// host chose to run its service.
constexpr std::uint32_t kAllClassContexts = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

// Creates clsid as IUnknown, runs it, and asks it for iid into target.
// Returns the status of the first step that fails.
template <class T>
HRESULT CreateWithAllContexts(REFCLSID clsid, REFIID iid, ComPtr<T> &target)
{
    ComPtr<IUnknown> unknown;
    HRESULT status = CoCreateInstance(clsid, nullptr, kAllClassContexts, IID_IUnknown, unknown.PutVoid());
    if (FAILED(status)) {
        return status;
    }
    if (!unknown) {
        return E_POINTER;
    }
    status = OleRun(unknown.Get());
    if (FAILED(status)) {
        return status;
    }
    status = unknown->QueryInterface(iid, target.PutVoid());
    if (SUCCEEDED(status) && !target) {
        return E_POINTER;
    }
    return status;
}

} // namespace

HRESULT CTsuLoggerTslLogging::Bind(const char *newCategory, const char *newClientText)
{
    if (bound) {
        return S_FALSE;
    }
    // COM already entered in this model counts as entered (S_FALSE).
    if (const HRESULT entered = CoInitialize(nullptr); FAILED(entered)) {
        return entered;
    }
    // Copies first: the texts given may be the stored ones.
    if (newCategory != nullptr) {
        category = std::string(newCategory);
    }
    if (newClientText != nullptr) {
        clientText = std::string(newClientText);
    }
    if (category.empty()) {
        return E_FAIL;
    }

    ComPtr<ILogService> service;
    if (SUCCEEDED(CreateWithAllContexts(CLSID_LogService, IID_ILogService, service))) {
        try {
            const ComBstr client(clientText.empty() ? nullptr : ConvertStringToBSTR(clientText.c_str()));
            RaiseIfFailed(service->SetClientText(client.Get()));
            const ComBstr categoryText(ConvertStringToBSTR(category.c_str()));
            VARIANT_BOOL enabled = VARIANT_FALSE;
            RaiseIfFailed(service->IsCategoryEnabled(categoryText.Get(), &enabled));
            if (enabled != VARIANT_FALSE) {
                RaiseIfFailed(service->GetCategoryLog(categoryText.Get(), categoryLog.Put()));
                if (!categoryLog) {
                    throw ComError(E_POINTER);
                }
                std::int32_t serviceThreshold = -1;
                RaiseIfFailed(categoryLog->GetThreshold(&serviceThreshold));
                threshold = serviceThreshold;
                bound = true;
            }
        } catch (const ComError &) {
            // A service that fails leaves the logger unbound; the companion
            // is still created below.
        }
    }

    companion.Reset();
    const HRESULT companionStatus = CreateWithAllContexts(CLSID_LogCompanion, IID_ILogCompanion, companion);
    service.Reset();
    return companionStatus;
}

void CTsuLoggerTslLogging::EndBinding()
{
    companion.Reset();
    if (bound) {
        categoryLog.Reset();
        bound = false;
        threshold = -1;
        sourceNumber = -1;
        CoUninitialize();
    }
}
