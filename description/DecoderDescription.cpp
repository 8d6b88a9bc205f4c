#include "DecoderDescription.h"

#include <cstring>

std::string DecoderDescription::BuildDocument(const char *extraText) const
{
    std::string doc;
    doc += "<?xml version=\"1.0\"?>\n";
    doc += "<Tessal:ProtocolDecoder";
    doc += " Name=\"" + decoderName + "\"";
    doc += " Family=\"" + family + "\"";
    doc += " Version=\"" + std::to_string(versionNumber >> 16) + "." +
           std::to_string(versionNumber & 0xFFFFu) + "\"";
    doc += " Vendor=\"" + vendor + "\"";
    doc += ">\n";
    if (extraText != nullptr) {
        doc += extraText;
    }
    for (const ProtocolBinding &binding : bindings) {
        doc += "<Tessal:Binding";
        doc += " Value=\"" + std::to_string(binding.value) + "\"";
        doc += " Host=\"" + binding.host + "\"";
        doc += " Type=\"" + binding.type + "\"";
        if (!binding.name.empty()) {
            doc += " Name=\"" + binding.name + "\"";
        }
        doc += "/>\n";
    }
    doc += "</Tessal:ProtocolDecoder>\n";
    return doc;
}

HRESULT DecoderDescription::WriteDecoderDescription(char *buffer, std::int32_t maxLength,
                                                    std::int32_t *length, const char *extraText) const
{
    const std::string doc = BuildDocument(extraText);
    const auto docLength = static_cast<std::int32_t>(doc.size());
    if (buffer != nullptr && maxLength > 0) {
        const std::size_t copy =
            doc.size() < static_cast<std::size_t>(maxLength) - 1 ? doc.size() : static_cast<std::size_t>(maxLength) - 1;
        std::memcpy(buffer, doc.data(), copy);
        buffer[copy] = '\0';
        if (length != nullptr) {
            *length = docLength;
        }
    } else if (length != nullptr) {
        *length = docLength + 1;
    }
    return S_OK;
}
