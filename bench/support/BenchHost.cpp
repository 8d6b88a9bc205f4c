#include "BenchHost.h"

#include <stdexcept>

#include "TslRetVal.h"

namespace bench {

void BenchMessage::ReplaceContents(const std::uint8_t *bytes, std::uint32_t length)
{
    // The module hands its own working buffer, which is gone once the call
    // returns, so the host keeps a copy; the reserved capacity covers every
    // IPv4 datagram, so the copy never allocates.
    replacement_.assign(bytes, bytes + length);
    data_ = replacement_.data();
    length_ = length;
}

void NullNextProtocol::SetNextProtocol(std::int32_t) {}
void NullNextProtocol::ContinueDecoding() {}

std::string ModulePath() { return TSP_MODULE_PATH; }

LoadedDecoder::LoadedDecoder(const std::string &path)
{
    if (!module_.Open(path)) {
        throw std::runtime_error(module_.Error());
    }
    if (module_.GetDecoder(&decoder_) != S_OK || decoder_ == nullptr) {
        throw std::runtime_error("the module gave no decoder");
    }
    if (decoder_->Initialize(&resolver_) != S_OK) {
        throw std::runtime_error("the decoder refused to initialise");
    }
}

LoadedDecoder::~LoadedDecoder()
{
    if (decoder_ != nullptr) {
        decoder_->Terminate();
        decoder_->Release();
    }
}

void LoadedDecoder::Reset()
{
    decoder_->Terminate();
    decoder_->Initialize(&resolver_);
}

} // namespace bench
