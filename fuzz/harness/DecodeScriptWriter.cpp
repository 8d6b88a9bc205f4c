#include "DecodeScriptWriter.h"

#include <stdexcept>

namespace tsp::fuzz {

void DecodeScriptWriter::U16(std::uint16_t value)
{
    U8(static_cast<std::uint8_t>(value >> 8));
    U8(static_cast<std::uint8_t>(value));
}

void DecodeScriptWriter::U32(std::uint32_t value)
{
    U16(static_cast<std::uint16_t>(value >> 16));
    U16(static_cast<std::uint16_t>(value));
}

// The inverse of ScriptReader::Size, in the shortest form.
void DecodeScriptWriter::Size(std::size_t value)
{
    if (value < 0x80) {
        U8(static_cast<std::uint8_t>(value));
    } else if (value < 0x4000) {
        U8(static_cast<std::uint8_t>(0x80 | (value >> 8)));
        U8(static_cast<std::uint8_t>(value));
    } else if (value <= 0xFFFF) {
        U8(0xC0);
        U16(static_cast<std::uint16_t>(value));
    } else if (value < 65536 + 0x1000) {
        const std::size_t beyond = value - 65536;
        U8(static_cast<std::uint8_t>(0xF0 | (beyond >> 8)));
        U8(static_cast<std::uint8_t>(beyond));
    } else {
        throw std::out_of_range("a script size is at most 69631");
    }
}

void DecodeScriptWriter::DecodeFields(std::uint8_t mode, std::uint8_t stampStep, std::uint8_t direction)
{
    U8(mode);
    U8(stampStep);
    if (stampStep == 0xFF) {
        throw std::invalid_argument("stamp step 0xFF reads a whole stamp");
    }
    U8(direction);
}

DecodeScriptWriter &DecodeScriptWriter::Initialize(std::uint8_t flags, std::int16_t firstId, std::uint8_t refusedIndex)
{
    Op(ScriptOp::Initialize);
    U8(flags);
    U16(static_cast<std::uint16_t>(firstId));
    if ((flags & ScriptInit::kRefuseOne) != 0) {
        U8(refusedIndex);
    }
    return *this;
}

DecodeScriptWriter &DecodeScriptWriter::Terminate()
{
    Op(ScriptOp::Terminate);
    return *this;
}

DecodeScriptWriter &DecodeScriptWriter::RenewDecoder()
{
    Op(ScriptOp::RenewDecoder);
    return *this;
}

DecodeScriptWriter &DecodeScriptWriter::Message(const ScriptMessage &m)
{
    if ((m.mode & ScriptMode::kRaw) != 0) {
        throw std::invalid_argument("raw messages go through RawMessage");
    }
    Op(ScriptOp::Message);
    DecodeFields(m.mode, m.stampStep, m.direction);
    Size(m.prefix);
    U8(m.key);
    U16(m.flagsAndOffset);
    Size(m.payloadLength);
    U8(m.seed);
    if ((m.mode & ScriptMode::kHeaderByte) != 0) {
        U8(m.headerByte);
    }
    if ((m.mode & ScriptMode::kTotalLength) != 0) {
        U16(m.totalLength);
    }
    if ((m.mode & ScriptMode::kCut) != 0) {
        Size(m.cut);
    }
    return *this;
}

DecodeScriptWriter &DecodeScriptWriter::RawMessage(std::uint8_t mode, std::size_t prefix,
                                                   std::span<const std::uint8_t> bytes, std::uint8_t stampStep,
                                                   std::uint8_t direction)
{
    Op(ScriptOp::Message);
    DecodeFields(static_cast<std::uint8_t>((mode | ScriptMode::kRaw) & ~ScriptMode::kCut), stampStep, direction);
    Size(prefix);
    Size(bytes.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

DecodeScriptWriter &DecodeScriptWriter::RedecodeLive(std::uint8_t mode, std::uint8_t stampStep, std::uint8_t direction)
{
    Op(ScriptOp::RedecodeLive);
    DecodeFields(mode, stampStep, direction);
    return *this;
}

DecodeScriptWriter &DecodeScriptWriter::RedecodePlanted(std::uint8_t mode, bool keepLive,
                                                        const std::vector<ScriptPlant> &plants,
                                                        std::uint8_t stampStep, std::uint8_t direction)
{
    if (plants.size() > 15) {
        throw std::invalid_argument("at most 15 planted attributes");
    }
    Op(ScriptOp::RedecodePlanted);
    DecodeFields(mode, stampStep, direction);
    U8(static_cast<std::uint8_t>((keepLive ? 0x80 : 0) | plants.size()));
    for (const ScriptPlant &p : plants) {
        U8(p.nameIndex);
        if (p.nameIndex == 0xFF) {
            U32(static_cast<std::uint32_t>(p.rawId));
        }
        if (p.instance >= 0xF0) {
            throw std::invalid_argument("planted instances are below 0xF0");
        }
        U8(p.instance);
        U8(static_cast<std::uint8_t>(p.kind));
        switch (p.kind) {
        case PlantKind::RawText:
            Size(p.rawText.size());
            bytes_.insert(bytes_.end(), p.rawText.begin(), p.rawText.end());
            break;
        case PlantKind::HexText:
            Size(p.hexBytes);
            U8(p.seed);
            break;
        case PlantKind::Flag: U8(static_cast<std::uint8_t>(p.value)); break;
        case PlantKind::Integer:
        case PlantKind::UInt32: U32(p.value); break;
        case PlantKind::Absent: break;
        }
    }
    return *this;
}

DecodeScriptWriter &DecodeScriptWriter::ReportDirection()
{
    Op(ScriptOp::ReportDirection);
    U8(0);
    return *this;
}

DecodeScriptWriter &DecodeScriptWriter::ReportDirection(std::int8_t direction, std::uint32_t source,
                                                        std::uint32_t destination, bool summaryOnly)
{
    Op(ScriptOp::ReportDirection);
    U8(static_cast<std::uint8_t>(0x01 | (summaryOnly ? 0x02 : 0)));
    U8(static_cast<std::uint8_t>(direction));
    U32(source);
    U32(destination);
    return *this;
}

DecodeScriptWriter &DecodeScriptWriter::BadCall(int variant)
{
    Op(ScriptOp::BadCall);
    U8(static_cast<std::uint8_t>(variant));
    return *this;
}

DecodeScriptWriter &DecodeScriptWriter::Probe(bool text, std::uint8_t prefix)
{
    if (prefix > 127) {
        throw std::invalid_argument("probe prefixes are below 128");
    }
    Op(ScriptOp::Probe);
    U8(static_cast<std::uint8_t>((prefix << 1) | (text ? 1 : 0)));
    return *this;
}

DecodeScriptWriter &DecodeScriptWriter::XmlConfig(std::uint8_t flags, std::size_t maxLength)
{
    Op(ScriptOp::XmlConfig);
    U8(flags);
    Size(maxLength);
    return *this;
}

DecodeScriptWriter &DecodeScriptWriter::Flood(std::uint8_t flags, std::uint8_t key, std::size_t count,
                                              std::uint8_t stampStep, std::uint16_t firstId)
{
    Op(ScriptOp::Flood);
    U8(flags);
    U8(key);
    Size(count);
    U8(stampStep);
    U16(firstId);
    return *this;
}

} // namespace tsp::fuzz
