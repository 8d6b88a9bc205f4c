// The module's whole life as a host sees it: load, decode messages that
// leave the module-wide tables holding pending fragments, unbuilt
// candidates and flow histories, then Terminate + Release + unload. Run
// under valgrind (and LeakSanitizer in the sanitizer build), any block
// the module still holds after that is reported as a leak.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <vector>

#include "DecoderDriver.h"
#include "Ipv4Builder.h"
#include "LoadedModule.h"
#include "ModuleLoader.h"

namespace {

using tsp::test::MakeIpv4;
using tsp::test::PatternBytes;
using tsp::test::WithPrefix;

constexpr std::uint8_t kUdp = 17;

// One decoder of the loaded module through a whole host session.
class HostRun {
public:
    explicit HostRun(const tsl::local::ModuleLoader &module) : driver_(module)
    {
        EXPECT_TRUE(driver_.Ok()) << driver_.Error();
    }

    HRESULT Decode(const std::vector<std::uint8_t> &bytes, std::uint32_t offset, std::int64_t stamp)
    {
        bytes_ = bytes;
        return driver_.Decode(number_++, bytes_, offset, {.text = true, .stamp = stamp}).status;
    }

    HRESULT Redecode() { return driver_.Redecode({.text = true}).status; }

    bool Replaced() const { return driver_.Message().Replaced(); }

    void End() { EXPECT_EQ(driver_.TerminateAndRelease(), S_OK); }

private:
    tsl::local::DecoderDriver driver_;
    std::vector<std::uint8_t> bytes_;
    std::int32_t number_ = 1;
};

// Leaves every kind of module-wide holding behind, and delivers one
// datagram so the delivery path has run as well.
void FillTables(HostRun &run)
{
    for (std::uint16_t flow = 1; flow <= 50; ++flow) {
        tsp::test::Ipv4Fields fields;
        fields.protocol = kUdp;
        fields.source = 0x0A000000u + flow;
        fields.identification = flow;
        fields.payload = PatternBytes(32);
        EXPECT_EQ(run.Decode(WithPrefix(14, tsp::test::BuildIpv4(fields)), 14, flow), S_OK);
    }
    for (std::uint16_t id = 100; id < 140; ++id) {
        EXPECT_EQ(run.Decode(WithPrefix(14, MakeIpv4(kUdp, id, 0, true, PatternBytes(1480))), 14, 0), S_OK);
        EXPECT_FALSE(run.Replaced());
    }
    // An exact repeat opens a second candidate of the key.
    EXPECT_EQ(run.Decode(WithPrefix(14, MakeIpv4(kUdp, 100, 0, true, PatternBytes(1480, 9))), 14, 0), S_OK);
    // A complete datagram too large to rebuild stays in the table.
    EXPECT_EQ(run.Decode(WithPrefix(100, MakeIpv4(kUdp, 200, 0, true, PatternBytes(32752))), 100, 0), S_OK);
    EXPECT_EQ(run.Decode(WithPrefix(100, MakeIpv4(kUdp, 200, 4094, false, PatternBytes(32748))), 100, 0), S_OK);
    EXPECT_FALSE(run.Replaced());
    // One datagram delivered, then decoded again from its stored attributes.
    EXPECT_EQ(run.Decode(WithPrefix(14, MakeIpv4(kUdp, 101, 185, false, PatternBytes(520))), 14, 0), S_OK);
    EXPECT_TRUE(run.Replaced());
    EXPECT_EQ(run.Redecode(), S_OK);
    EXPECT_TRUE(run.Replaced());
}

bool StillLoaded(const std::string &path)
{
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

TEST(ModuleUnload, TerminateReleaseAndUnloadLeaveNothingBehind)
{
    // Twice: a module loaded again after unloading starts from scratch.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        tsl::local::ModuleLoader module;
        ASSERT_TRUE(module.Open(tsp::test::ModulePath())) << module.Error();
        {
            HostRun run(module);
            FillTables(run);
            // A second decoder object shares the tables; releasing it
            // must not disturb them.
            ITslProtocolDecoder *other = nullptr;
            ASSERT_EQ(module.GetDecoder(&other), S_OK);
            other->Release();
            EXPECT_EQ(run.Decode(WithPrefix(14, MakeIpv4(kUdp, 102, 185, false, PatternBytes(520))), 14, 0), S_OK);
            EXPECT_TRUE(run.Replaced());
            run.End();
        }
        module.Close();
        // Unloading must really unload: only then have the module's static
        // objects been destroyed, which is what a leak check after this
        // point examines.
        EXPECT_FALSE(StillLoaded(tsp::test::ModulePath()));
    }
}

} // namespace
