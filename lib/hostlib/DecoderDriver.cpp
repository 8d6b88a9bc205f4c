#include "DecoderDriver.h"

#include <algorithm>
#include <cstdio>

namespace tsl::local {

namespace {

std::string HexStatus(HRESULT status)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

} // namespace

DecoderDriver::DecoderDriver(const std::string &modulePath, const Setup &setup)
    : ownResolver_(setup.firstId),
      resolver_(setup.resolver != nullptr ? setup.resolver : &ownResolver_),
      session_(setup.attributes)
{
    ownModule_.emplace();
    if (!ownModule_->Open(modulePath)) {
        error_ = ownModule_->Error();
        return;
    }
    Start(*ownModule_, modulePath);
}

DecoderDriver::DecoderDriver(const ModuleLoader &module, const Setup &setup)
    : ownResolver_(setup.firstId),
      resolver_(setup.resolver != nullptr ? setup.resolver : &ownResolver_),
      session_(setup.attributes)
{
    Start(module, "");
}

void DecoderDriver::Start(const ModuleLoader &module, const std::string &path)
{
    const std::string name = path.empty() ? "decoder module" : "decoder module " + path;
    if (!module.IsOpen()) {
        error_ = name + ": not loaded";
        return;
    }
    module_ = &module;
    const HRESULT created = module.GetDecoder(&decoder_);
    if (created != S_OK || decoder_ == nullptr) {
        error_ = name + ": " + kGetDecoderEntry + " failed (" + HexStatus(created) + ")";
        decoder_ = nullptr;
        return;
    }
    const HRESULT initialised = decoder_->Initialize(resolver_);
    if (initialised != S_OK) {
        error_ = name + ": Initialize failed (" + HexStatus(initialised) + ")";
        return;
    }
    initialised_ = true;
}

DecoderDriver::~DecoderDriver()
{
    TerminateAndRelease();
    // ownModule_ unloads the module after the decoder is gone.
}

HRESULT DecoderDriver::TerminateAndRelease()
{
    HRESULT status = S_OK;
    if (decoder_ != nullptr && initialised_) {
        status = decoder_->Terminate();
    }
    ReleaseWithoutTerminate();
    return status;
}

std::string DecoderDriver::ModuleDescription() const
{
    std::int32_t size = 0;
    // The size asked for first counts the terminator; a module that gives
    // none, or an absurd one, has no description here.
    if (module_ == nullptr || module_->GetXMLConfig(nullptr, 0, &size) != S_OK || size <= 1 || size > (1 << 20)) {
        return {};
    }
    std::string document(static_cast<std::size_t>(size), '\0');
    std::int32_t length = 0;
    module_->GetXMLConfig(document.data(), size, &length);
    document.resize(std::min<std::size_t>(document.find('\0'), static_cast<std::size_t>(size - 1)));
    return document;
}

HRESULT DecoderDriver::Reinitialize()
{
    decoder_->Terminate();
    const HRESULT status = decoder_->Initialize(resolver_);
    initialised_ = status == S_OK;
    return status;
}

void DecoderDriver::ReleaseWithoutTerminate()
{
    if (decoder_ != nullptr) {
        decoder_->Release();
        decoder_ = nullptr;
    }
    initialised_ = false;
}

} // namespace tsl::local
