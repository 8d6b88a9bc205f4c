// Test fixture: the built decoder module loaded through its exports, one
// decoder driven by the local host's decoder driver, and helpers that
// decode one message the way a host does. The driver's objects are named
// here as members so that a test can also call the decoder directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "DecoderDriver.h"
#include "LocalHost.h"
#include "ModuleLoader.h"

namespace tsp::test {

// Path of the built module (set by the build).
std::string ModulePath();

class LoadedModuleTest : public ::testing::Test {
protected:
    LoadedModuleTest();
    void SetUp() override;

    // Identifier the host handed out for an attribute name (-1 if none).
    std::int32_t Id(const char *name) const { return resolver.IdOf(name); }

    // Decodes bytes as message number with Decode (full path unless the
    // session's request says summaryOnly). The session is reset first.
    HRESULT DecodeMessage(std::int32_t number, std::span<const std::uint8_t> bytes, std::uint32_t offset = 0,
                          bool text = true, std::int64_t stamp = 0, std::int32_t direction = 0);
    // Decodes the message of the last DecodeMessage again from its stored
    // attributes (IsRedecoding true).
    HRESULT RedecodeMessage(bool text = true, std::int64_t stamp = 0);

    // The value of (name, instance) recorded in the last pass, or nullptr.
    const tsl::local::AttributeRecord *Attr(const char *name, std::int32_t instance = 0) const
    {
        return session.sink.Find(Id(name), instance);
    }

    // Loaded before the driver borrows it; other decoders may come from it.
    tsl::local::ModuleLoader module;
    tsl::local::DecoderDriver driver;
    tsl::local::LocalResolver &resolver;
    ITslProtocolDecoder *decoder;
    tsl::local::LocalDecodeSession &session;
    tsl::local::LocalMessage &message;
    // The bytes of the last DecodeMessage, which the message points into.
    std::vector<std::uint8_t> messageBytes;
    std::uint32_t messageOffset = 0;
};

} // namespace tsp::test
