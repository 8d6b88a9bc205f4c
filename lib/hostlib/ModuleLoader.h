// Loads a decoder module the way a host does: dlopen by path, then the two
// exported entry points by name.
#pragma once

#include <string>

#include "TslExport.h"
#include "TslProtocolModule.h"

namespace tsl::local {

class TSL_EXPORT ModuleLoader {
public:
    ModuleLoader() = default;
    ~ModuleLoader() { Close(); }
    ModuleLoader(const ModuleLoader &) = delete;
    ModuleLoader &operator=(const ModuleLoader &) = delete;

    // Loads path and looks up both exports. On failure returns false,
    // leaves nothing loaded and Error() says why, naming the file.
    bool Open(const std::string &path);
    // Unloads the module (dlclose). Decoders obtained from it must be
    // released first.
    void Close();

    bool IsOpen() const { return handle_ != nullptr; }
    const std::string &Error() const { return error_; }

    HRESULT GetDecoder(ITslProtocolDecoder **decoder) const { return getDecoder_(0, decoder); }
    HRESULT GetXMLConfig(char *buffer, std::int32_t maxLength, std::int32_t *length) const
    {
        return getXMLConfig_(buffer, maxLength, length);
    }
    void *Handle() const { return handle_; }

private:
    void *handle_ = nullptr;
    TslProtocolModuleGetDecoderFn getDecoder_ = nullptr;
    TslProtocolModuleGetXMLConfigFn getXMLConfig_ = nullptr;
    std::string error_;
};

} // namespace tsl::local
