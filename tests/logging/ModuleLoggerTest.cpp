// The module logger through the loaded module: the first export call binds
// it to the host's logging service, later calls leave it alone, and
// unloading the module ends the binding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <string>

#include "ComRuntime.h"
#include "FixtureRecorder.h"
#include "LoadedModule.h"
#include "LoggerTestSupport.h"
#include "ModuleFolder.h"
#include "ModuleLoader.h"
#include "TestLogService.h"

// Every dlclose of the process passes through here (the test program
// exports it, so it comes before the C library's), to set the module's
// release of its sub-decoders among the other unload events. The loader
// puts off a library's unloading that is asked for while another unloads,
// so the stand-ins' own destructors cannot show when they were released.
namespace {
bool recordReleases = false;
} // namespace

extern "C" __attribute__((visibility("default"))) int dlclose(void *handle) noexcept
{
    using Close = int (*)(void *);
    static const Close next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    link_map *map = nullptr;
    if (recordReleases && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
        const std::string name = std::filesystem::path(map->l_name).filename().string();
        if (name == tsp::test::kGreFile || name == tsp::test::kPppFile) {
            Recorded().events.push_back("released " + name);
        }
    }
    return next(handle);
}

namespace tsp::test::logging {
namespace {

using ::testing::ElementsAre;
using ::testing::Each;
using ::testing::Eq;

const std::string kIsEnabled = std::string("IsCategoryEnabled(") + kCategory + ")";
const std::string kGetLog = std::string("GetCategoryLog(") + kCategory + ")";

class ModuleLoggerTest : public ComThreadTest {
protected:
    void Load() { ASSERT_TRUE(module.Open(tsp::test::ModulePath())) << module.Error(); }

    TestLogHost host;
    tsl::local::ModuleLoader module;
};

TEST_F(ModuleLoggerTest, FirstExportCallBindsAndUnloadEndsBinding)
{
    Load();
    EXPECT_TRUE(host.calls.empty()) << "loading binds nothing";
    EXPECT_EQ(CoGetInitializeCount(), 0u);

    std::int32_t length = 0;
    module.GetXMLConfig(nullptr, 0, &length);
    EXPECT_THAT(host.calls, ElementsAre("Create(service)", "Run(service)", "SetClientText(null)", kIsEnabled,
                                        kGetLog, "GetThreshold", "Create(companion)", "Release(service)"));
    EXPECT_EQ(CoGetInitializeCount(), 1u) << "COM is entered on the thread of the first call";
    EXPECT_EQ(host.liveCategoryLogs, 1);
    EXPECT_EQ(host.liveCompanions, 1);

    ITslProtocolDecoder *decoder = nullptr;
    ASSERT_EQ(module.GetDecoder(&decoder), S_OK);
    decoder->Release();
    module.GetXMLConfig(nullptr, 0, &length);
    EXPECT_EQ(host.calls.size(), 8u) << "later export calls do not bind again";
    EXPECT_EQ(CoGetInitializeCount(), 1u);

    host.calls.clear();
    host.comCounts.clear();
    module.Close();
    EXPECT_THAT(host.calls, ElementsAre("Release(companion)", "Release(category log)"));
    EXPECT_THAT(host.comCounts, Each(Eq(1u))) << "released before COM is left";
    EXPECT_EQ(CoGetInitializeCount(), 0u) << "COM is left once";
}

TEST_F(ModuleLoggerTest, UnloadEndsTheBindingBeforeTheSubDecodersAreReleased)
{
    tsp::test::ModuleFolder folder;
    folder.Place("gre_complete", tsp::test::kGreFile);
    folder.Place("ppp_complete", tsp::test::kPppFile);
    ClearRecord();
    host.onCall = [](const std::string &call) { Recorded().events.push_back("log service: " + call); };
    ASSERT_TRUE(module.Open(folder.ModuleCopy())) << module.Error();
    std::int32_t length = 0;
    module.GetXMLConfig(nullptr, 0, &length);
    ASSERT_THAT(Recorded().events, ::testing::Contains("ppp_complete loaded"));
    ASSERT_THAT(Recorded().events, ::testing::Contains("log service: " + kGetLog));

    Recorded().events.clear();
    recordReleases = true;
    module.Close();
    recordReleases = false;
    host.onCall = nullptr;
    EXPECT_THAT(Recorded().events,
                ElementsAre("log service: Release(companion)", "log service: Release(category log)",
                            std::string("released ") + tsp::test::kGreFile,
                            std::string("released ") + tsp::test::kPppFile, "gre_complete unloaded",
                            "ppp_complete unloaded"));
}

TEST_F(ModuleLoggerTest, RejectedExportCallBindsAllTheSame)
{
    host.categoryEnabled = false;
    Load();
    EXPECT_EQ(module.GetDecoder(nullptr), E_POINTER);
    EXPECT_THAT(host.calls, ElementsAre("Create(service)", "Run(service)", "SetClientText(null)", kIsEnabled,
                                        "Create(companion)", "Release(service)"));

    host.calls.clear();
    module.Close();
    // Not bound: the companion goes, but COM stays entered.
    EXPECT_THAT(host.calls, ElementsAre("Release(companion)"));
    EXPECT_EQ(CoGetInitializeCount(), 1u);
}

TEST_F(ModuleLoggerTest, UnloadWithoutExportCallUndoesNothing)
{
    Load();
    module.Close();
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(CoGetInitializeCount(), 0u);
}

} // namespace
} // namespace tsp::test::logging
