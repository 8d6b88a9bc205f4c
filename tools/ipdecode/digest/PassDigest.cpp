#include "PassDigest.h"

#include <cstdio>

namespace tsp::ipdecode {

void PassDigest::Begin()
{
    std::vector<std::int32_t> frames = std::move(fragmentFrames);
    frames.clear();
    *this = PassDigest{};
    fragmentFrames = std::move(frames);
}

void PassDigest::TakeFragmentFrame(std::size_t index, std::int32_t frame)
{
    if (index >= fragmentFrames.size()) {
        fragmentFrames.resize(index + 1, -1);
    }
    fragmentFrames[index] = frame;
}

void PassDigest::Read(const AttributeCatalog &catalog,
                      const std::vector<tsl::local::AttributeRecord> &records)
{
    Begin();
    for (const tsl::local::AttributeRecord &r : records) {
        Take(catalog.RoleOf(r.id), r.type, r.value, r.instance);
    }
}

const char *RejectReasonText(std::int32_t code)
{
    switch (code) {
    case 14: return "truncated header";
    case 15: return "header checksum failed";
    case 20: return "frame length check failed";
    case 21: return "header length below 5 words";
    case 22: return "version not 4";
    default: return "unknown reason";
    }
}

std::string StatusName(HRESULT status)
{
    switch (status) {
    case S_OK: return "S_OK";
    case S_FALSE: return "S_FALSE";
    case E_FAIL: return "E_FAIL";
    case E_POINTER: return "E_POINTER";
    case E_INVALIDARG: return "E_INVALIDARG";
    case E_OUTOFMEMORY: return "E_OUTOFMEMORY";
    default: break;
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

} // namespace tsp::ipdecode
