// Where the IPv4 module looks for its sub-decoder modules: beside its own
// file first, then on the loader's search path, never in the working
// folder. The build runs these tests with LD_LIBRARY_PATH naming a folder
// that holds a PPP stand-in, and once more with an empty entry in front of
// it, which the loader reads as the working folder.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "FixtureRecorder.h"
#include "LocalHost.h"
#include "ModuleFolder.h"
#include "ModuleLoader.h"

namespace {

using tsp::test::kGreFile;
using tsp::test::kPppFile;

bool RunsWithLoaderCacheNamingPpp()
{
    const char *flag = std::getenv("TSP_LOADER_CACHE_NAMES_PPP");
    return flag != nullptr && std::string(flag) == "1";
}

bool SearchPathNamesWorkingFolder()
{
    const char *flag = std::getenv("TSP_SEARCH_PATH_NAMES_WORKING_FOLDER");
    return flag != nullptr && std::string(flag) == "1";
}

class SubDecoderSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(std::getenv("LD_LIBRARY_PATH"), nullptr) << "run through CTest, which sets the search path";
        ClearRecord();
    }

    void TearDown() override
    {
        if (decoder != nullptr) {
            decoder->Release();
            decoder = nullptr;
        }
        module.Close();
    }

    // Loads the copy of the IPv4 module, obtains and initialises a decoder.
    void StartDecoder()
    {
        ASSERT_TRUE(module.Open(folder.ModuleCopy())) << module.Error();
        ASSERT_EQ(module.GetDecoder(&decoder), S_OK);
        ASSERT_EQ(decoder->Initialize(&resolver), S_OK);
    }

    tsp::test::ModuleFolder folder;
    tsl::local::ModuleLoader module;
    tsl::local::LocalResolver resolver;
    ITslProtocolDecoder *decoder = nullptr;
};

TEST_F(SubDecoderSearchTest, ModuleOnTheLoaderSearchPathIsLoadedWhenNoneIsBesideTheModule)
{
    StartDecoder();
    EXPECT_EQ(Recorded().events, (std::vector<std::string>{"ppp_on_search_path loaded"}));
    EXPECT_EQ(Recorded().pppInitCalls, 1);
}

TEST_F(SubDecoderSearchTest, ModuleBesideTheModuleComesBeforeTheLoaderSearchPath)
{
    folder.Place("ppp_complete", kPppFile);
    StartDecoder();
    EXPECT_EQ(Recorded().events, (std::vector<std::string>{"ppp_complete loaded"}));
}

TEST_F(SubDecoderSearchTest, WorkingFolderIsNotSearchedEvenWhenTheSearchPathNamesIt)
{
    tsp::test::TemporaryFolder elsewhere;
    elsewhere.Place("gre_complete", kGreFile);
    const tsp::test::WorkingFolder inside(elsewhere.Path());
    if (SearchPathNamesWorkingFolder()) {
        // The loader's own search by name does find the file here, so a
        // plain load by name would have picked it up.
        void *found = dlopen(kGreFile, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(found, nullptr) << "the search path does not name the working folder";
        dlclose(found);
        ASSERT_EQ(Recorded().events,
                  (std::vector<std::string>{"gre_complete loaded", "gre_complete unloaded"}));
        ClearRecord();
    }
    StartDecoder();
    // Only the PPP stand-in of the absolute folder on the search path.
    EXPECT_EQ(Recorded().events, (std::vector<std::string>{"ppp_on_search_path loaded"}));
}

// Run by run_with_loader_cache.sh only, with a loader cache that names a
// PPP stand-in in a folder of its own and a search path whose only folder
// does not exist, with and without an empty entry: a plain load by name
// finds the stand-in through the cache, and so must the module in both.
TEST_F(SubDecoderSearchTest, ModuleNamedByTheLoaderCacheIsLoadedWhateverTheSearchPathHolds)
{
    if (!RunsWithLoaderCacheNamingPpp()) {
        GTEST_SKIP() << "needs the loader cache of run_with_loader_cache.sh";
    }
    StartDecoder();
    EXPECT_EQ(Recorded().events, (std::vector<std::string>{"ppp_in_loader_cache loaded"}));
    EXPECT_EQ(Recorded().pppInitCalls, 1);
}

} // namespace
