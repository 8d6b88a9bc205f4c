#include "LoadedModule.h"

namespace testsupport {

std::string ModulePath() { return TSP_MODULE_PATH; }

void LoadedModuleTest::SetUp()
{
    ASSERT_TRUE(module.Open(ModulePath())) << module.Error();
    ASSERT_EQ(module.GetDecoder(&decoder), S_OK);
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(decoder->Initialize(&resolver), S_OK);
}

void LoadedModuleTest::TearDown()
{
    if (decoder != nullptr) {
        decoder->Terminate();
        decoder->Release();
        decoder = nullptr;
    }
    module.Close();
}

HRESULT LoadedModuleTest::DecodeMessage(std::int32_t number, std::span<const std::uint8_t> bytes,
                                        std::uint32_t offset, bool text, std::int64_t stamp,
                                        std::int32_t direction)
{
    messageBytes.assign(bytes.begin(), bytes.end());
    messageOffset = offset;
    message.Reset(number, messageBytes, offset);
    session.BeginMessage(text, stamp, direction);
    return decoder->Decode(&message, &session.sink, &session.request, &session.next);
}

HRESULT LoadedModuleTest::RedecodeMessage(bool text, std::int64_t stamp)
{
    // A host decodes a message again from the bytes it captured.
    message.Reset(message.GetMessageNumber(), messageBytes, messageOffset);
    session.BeginRedecode(text, stamp);
    return decoder->Decode(&message, &session.sink, &session.request, &session.next);
}

} // namespace testsupport
