// Every committed seed and every saved regression input of the fuzz
// targets, played through the same harness functions the libFuzzer
// binaries call. A regression file is an input that once crashed the
// module or broke a decoder contract; here it must play cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CaptureInput.h"
#include "DecodeScript.h"
#include "IpdecodeRun.h"
#include "LoadedModule.h"
#include "ModuleLoader.h"

namespace {

namespace fs = std::filesystem;

struct ReplayInput {
    std::string target;  // the fuzz target's folder name
    fs::path path;
};

// Inputs of every target under fuzz/<kind>/<target>/, sorted for a
// stable test list. A target without saved inputs has no folder.
std::vector<ReplayInput> Inputs(const char *kind)
{
    std::vector<ReplayInput> inputs;
    const fs::path root = fs::path(TSP_FUZZ_DIR) / kind;
    if (!fs::is_directory(root)) {
        return inputs;
    }
    for (const fs::directory_entry &target : fs::directory_iterator(root)) {
        if (!target.is_directory()) {
            continue;
        }
        for (const fs::directory_entry &file : fs::directory_iterator(target.path())) {
            if (file.is_regular_file()) {
                inputs.push_back({target.path().filename().string(), file.path()});
            }
        }
    }
    std::sort(inputs.begin(), inputs.end(), [](const ReplayInput &a, const ReplayInput &b) { return a.path < b.path; });
    return inputs;
}

void PrintTo(const ReplayInput &input, std::ostream *os) { *os << input.path.string(); }

std::vector<std::uint8_t> ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string TestName(const ::testing::TestParamInfo<ReplayInput> &info)
{
    std::string name = info.param.target + "_" + info.param.path.filename().string();
    std::replace_if(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; }, '_');
    return name;
}

class FuzzReplay : public ::testing::TestWithParam<ReplayInput> {
protected:
    void SetUp() override { ASSERT_TRUE(module.Open(tsp::test::ModulePath())) << module.Error(); }

    tsl::local::ModuleLoader module;
};

TEST_P(FuzzReplay, PlaysWithoutFinding)
{
    const ReplayInput &input = GetParam();
    const std::vector<std::uint8_t> bytes = ReadFile(input.path);
    if (input.target == "decode_script") {
        EXPECT_EQ(tsp::fuzz::PlayDecodeScript(module, bytes), "") << input.path;
    } else if (input.target == "capture_frames") {
        EXPECT_EQ(tsp::fuzz::PlayCaptureInput(module, bytes), "") << input.path;
    } else if (input.target == "ipdecode_run") {
        EXPECT_EQ(tsp::fuzz::PlayIpdecodeRun(tsp::test::ModulePath(), bytes), "") << input.path;
    } else {
        FAIL() << "no harness for fuzz target " << input.target << " (" << input.path << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, FuzzReplay, ::testing::ValuesIn(Inputs("corpus")), TestName);
INSTANTIATE_TEST_SUITE_P(Regressions, FuzzReplay, ::testing::ValuesIn(Inputs("regressions")), TestName);

// The seed corpus is what the CI fuzz runs start from; an empty one would
// leave them fuzzing from nothing without anyone noticing.
TEST(FuzzCorpus, EveryTargetHasSeeds)
{
    const std::vector<ReplayInput> seeds = Inputs("corpus");
    for (const char *target : {"decode_script", "capture_frames", "ipdecode_run"}) {
        EXPECT_TRUE(std::any_of(seeds.begin(), seeds.end(), [&](const ReplayInput &s) { return s.target == target; }))
            << "no seeds for " << target;
    }
}

// Every mode byte of fuzz_ipdecode_run is a command line ipdecode takes,
// so that no input is spent on a usage error.
TEST(IpdecodeRunModes, EveryModeIsACommandLineIpdecodeRuns)
{
    for (int mode = 0; mode < 256; ++mode) {
        const std::vector<std::uint8_t> input{static_cast<std::uint8_t>(mode)};
        EXPECT_EQ(tsp::fuzz::PlayIpdecodeRun(tsp::test::ModulePath(), input), "") << "mode " << mode;
    }
}

} // namespace
