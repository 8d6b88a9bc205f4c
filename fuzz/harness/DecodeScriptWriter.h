// Writes decode scripts (DecodeScript.h) step by step: the seed corpus is
// generated with it, so every seed says in code what it exercises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "DecodeScript.h"

namespace tsp::fuzz {

// A built message step. mode takes ScriptMode bits; key the ScriptKey byte.
struct ScriptMessage {
    std::uint8_t mode = ScriptMode::kText;
    std::uint8_t stampStep = 1;
    std::uint8_t direction = 0;
    std::size_t prefix = 14;
    std::uint8_t key = 0;
    std::uint16_t flagsAndOffset = 0;
    std::size_t payloadLength = 32;
    std::uint8_t seed = 0;
    std::uint8_t headerByte = 0x45;   // with ScriptMode::kHeaderByte
    std::uint16_t totalLength = 0;    // with ScriptMode::kTotalLength
    std::size_t cut = 0;              // with ScriptMode::kCut
};

// One planted stored attribute. nameIndex counts the names in the order
// the module asks the resolver for them; 0xFF plants under rawId.
struct ScriptPlant {
    std::uint8_t nameIndex = 0;
    std::int32_t rawId = 0;
    std::uint8_t instance = 0;
    PlantKind kind = PlantKind::Absent;
    std::string rawText;          // RawText
    std::size_t hexBytes = 0;     // HexText
    std::uint8_t seed = 0;        // HexText
    std::uint32_t value = 0;      // Flag, Integer, UInt32
};

class DecodeScriptWriter {
public:
    DecodeScriptWriter &Initialize(std::uint8_t flags = 0, std::int16_t firstId = 1000, std::uint8_t refusedIndex = 0);
    DecodeScriptWriter &Terminate();
    DecodeScriptWriter &RenewDecoder();
    DecodeScriptWriter &Message(const ScriptMessage &m);
    // A message whose bytes from the header on are given as they are.
    DecodeScriptWriter &RawMessage(std::uint8_t mode, std::size_t prefix, std::span<const std::uint8_t> bytes,
                                   std::uint8_t stampStep = 1, std::uint8_t direction = 0);
    DecodeScriptWriter &RedecodeLive(std::uint8_t mode = ScriptMode::kText, std::uint8_t stampStep = 1,
                                     std::uint8_t direction = 0);
    DecodeScriptWriter &RedecodePlanted(std::uint8_t mode, bool keepLive, const std::vector<ScriptPlant> &plants,
                                        std::uint8_t stampStep = 1, std::uint8_t direction = 0);
    DecodeScriptWriter &ReportDirection();
    DecodeScriptWriter &ReportDirection(std::int8_t direction, std::uint32_t source, std::uint32_t destination,
                                        bool summaryOnly = false);
    DecodeScriptWriter &BadCall(int variant);
    DecodeScriptWriter &Probe(bool text, std::uint8_t prefix);
    DecodeScriptWriter &XmlConfig(std::uint8_t flags, std::size_t maxLength);
    DecodeScriptWriter &Flood(std::uint8_t flags, std::uint8_t key, std::size_t count, std::uint8_t stampStep,
                              std::uint16_t firstId);

    const std::vector<std::uint8_t> &Bytes() const { return bytes_; }

private:
    void Op(ScriptOp op) { U8(static_cast<std::uint8_t>(op)); }
    void U8(std::uint8_t value) { bytes_.push_back(value); }
    void U16(std::uint16_t value);
    void U32(std::uint32_t value);
    void Size(std::size_t value);
    void DecodeFields(std::uint8_t mode, std::uint8_t stampStep, std::uint8_t direction);

    std::vector<std::uint8_t> bytes_;
};

} // namespace tsp::fuzz
