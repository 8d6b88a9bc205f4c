/*
 * Opens the module under test, hands it to one driver and runs each decode pass through that
 * driver, which also supplies the fixture's resolver, decoder, session and message.
 */
#include "LoadedModule.h"

namespace tsp::test {

namespace {

// Lets the initializer list open the module before the driver is built from it; a failed Open
// surfaces in SetUp, where ASSERT can end the test.
tsl::local::ModuleLoader &Opened(tsl::local::ModuleLoader &module)
{
    module.Open(ModulePath());
    return module;
}

} // namespace

std::string ModulePath() { return TSP_MODULE_PATH; }

LoadedModuleTest::LoadedModuleTest()
    : driver(Opened(module)),
      resolver(driver.Resolver()),
      decoder(driver.Ok() ? &driver.Decoder() : nullptr),
      session(driver.Session()),
      message(driver.Message())
{
}

void LoadedModuleTest::SetUp()
{
    ASSERT_TRUE(module.IsOpen()) << module.Error();
    ASSERT_TRUE(driver.Ok()) << driver.Error();
}

HRESULT LoadedModuleTest::DecodeMessage(std::int32_t number, std::span<const std::uint8_t> bytes,
                                        std::uint32_t offset, bool text, std::int64_t stamp,
                                        std::int32_t direction)
{
    // Copied into a member because the message still points at these bytes when RedecodeMessage
    // runs.
    messageBytes.assign(bytes.begin(), bytes.end());
    messageOffset = offset;
    tsl::local::PassSettings settings;
    settings.text = text;
    settings.stamp = stamp;
    settings.direction = direction;
    return driver.Decode(number, messageBytes, offset, settings).status;
}

HRESULT LoadedModuleTest::RedecodeMessage(bool text, std::int64_t stamp)
{
    tsl::local::PassSettings settings;
    settings.text = text;
    settings.stamp = stamp;
    return driver.Redecode(settings).status;
}

} // namespace tsp::test
