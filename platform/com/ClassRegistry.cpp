// The process-wide registry of class factories, and object creation and
// running through it.
#include <mutex>
#include <vector>

#include "ComPtr.h"
#include "ComRuntime.h"

namespace {

struct Registration {
    std::uint32_t cookie;
    CLSID clsid;
    std::uint32_t context;
    ComPtr<IUnknown> classObject;
};

class ClassRegistry {
public:
    std::uint32_t Add(REFCLSID clsid, IUnknown *classObject, std::uint32_t context)
    {
        classObject->AddRef();
        const std::lock_guard lock(mutex_);
        const std::uint32_t cookie = ++lastCookie_;
        registrations_.push_back({cookie, clsid, context, ComPtr<IUnknown>::Attach(classObject)});
        return cookie;
    }

    // The class object leaves the registry under the lock but is released
    // outside it, so that its Release may use the registry.
    bool Remove(std::uint32_t cookie)
    {
        ComPtr<IUnknown> removed;
        const std::lock_guard lock(mutex_);
        for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
            if (it->cookie == cookie) {
                removed = std::move(it->classObject);
                registrations_.erase(it);
                return true;
            }
        }
        return false;
    }

    ComPtr<IUnknown> Find(REFCLSID clsid, std::uint32_t context) const
    {
        const std::lock_guard lock(mutex_);
        for (auto it = registrations_.rbegin(); it != registrations_.rend(); ++it) {
            if (it->clsid == clsid && (it->context & context) != 0) {
                return it->classObject;
            }
        }
        return {};
    }

private:
    mutable std::mutex mutex_;
    std::vector<Registration> registrations_;
    std::uint32_t lastCookie_ = 0;
};

ClassRegistry &Registry()
{
    static ClassRegistry registry;
    return registry;
}

} // namespace

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown *classObject, std::uint32_t context,
                              std::uint32_t *cookie)
{
    if (classObject == nullptr || cookie == nullptr) {
        return E_INVALIDARG;
    }
    *cookie = Registry().Add(clsid, classObject, context);
    return S_OK;
}

HRESULT CoRevokeClassObject(std::uint32_t cookie) { return Registry().Remove(cookie) ? S_OK : E_INVALIDARG; }

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown *outer, std::uint32_t context, REFIID iid, void **object)
{
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (CoGetInitializeCount() == 0) {
        return CO_E_NOTINITIALIZED;
    }
    const ComPtr<IUnknown> classObject = Registry().Find(clsid, context);
    if (!classObject) {
        return REGDB_E_CLASSNOTREG;
    }
    ComPtr<IClassFactory> factory;
    if (const HRESULT status = classObject->QueryInterface(IID_IClassFactory, factory.PutVoid()); FAILED(status)) {
        return status;
    }
    return factory->CreateInstance(outer, iid, object);
}

HRESULT OleRun(IUnknown *object)
{
    if (object == nullptr) {
        return E_INVALIDARG;
    }
    ComPtr<IRunnableObject> runnable;
    if (FAILED(object->QueryInterface(IID_IRunnableObject, runnable.PutVoid())) || !runnable) {
        return S_OK;
    }
    return runnable->Run(nullptr);
}
