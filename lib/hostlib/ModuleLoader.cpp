#include "ModuleLoader.h"

#include <dlfcn.h>

namespace tsl::local {

bool ModuleLoader::Open(const std::string &path)
{
    Close();
    error_.clear();
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        error_ = "cannot load decoder module " + path + ": " + (why != nullptr ? why : "unknown error");
        return false;
    }
    auto getDecoder = reinterpret_cast<TslProtocolModuleGetDecoderFn>(dlsym(handle, kGetDecoderEntry));
    auto getXMLConfig =
        reinterpret_cast<TslProtocolModuleGetXMLConfigFn>(dlsym(handle, kGetXMLConfigEntry));
    if (getDecoder == nullptr || getXMLConfig == nullptr) {
        error_ = "decoder module " + path + " does not export " +
                 (getDecoder == nullptr ? kGetDecoderEntry : kGetXMLConfigEntry);
        dlclose(handle);
        return false;
    }
    handle_ = handle;
    getDecoder_ = getDecoder;
    getXMLConfig_ = getXMLConfig;
    return true;
}

void ModuleLoader::Close()
{
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
        getDecoder_ = nullptr;
        getXMLConfig_ = nullptr;
    }
}

} // namespace tsl::local
