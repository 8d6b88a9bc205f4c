// The loader-cache reader over caches that ldconfig writes into a
// temporary folder, compared with what ldconfig itself reads back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "LoaderCache.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kCachedName = "Tsp_RFC_1661_PPP.so";

// Returns what the command writes to its standard output, or an empty string when no pipe could be
// opened. The exit status is lost in the deleter, so a failing command shows only through its
// output.
std::string RunAndRead(const std::string &command)
{
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
    std::string output;
    if (pipe == nullptr) {
        return output;
    }
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0) {
        output.append(chunk, got);
    }
    return output;
}

class LoaderCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "tsp-loader-cache-XXXXXX").string();
        // mkdtemp writes the name it chose over the X characters in place, so the folder can be
        // taken from pattern only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // Installed as a library would be: the file under a "lib" name, its
        // soname as a link beside it.
        fs::copy_file(TSP_CACHED_FIXTURE, folder / "libppp_in_loader_cache.so");
        fs::create_symlink("libppp_in_loader_cache.so", folder / kCachedName);
        // The stream is a temporary that closes at the end of the statement, so the line is on
        // disk before ldconfig reads the file.
        std::ofstream(folder / "ld.so.conf") << folder.string() << "\n";
        cache = (folder / "ld.so.cache").string();
        // With -X ldconfig leaves links alone, -C makes it write this cache instead of the
        // system's, and -f makes it read the configuration written above.
        ASSERT_EQ(std::system((Ldconfig() + " -X -C '" + cache + "' -f '" + (folder / "ld.so.conf").string() +
                               "' 2>/dev/null")
                                  .c_str()),
                  0);
    }

    void TearDown() override
    {
        std::error_code ignored;
        // The overload with an error code does not throw for a file system error, so a failed
        // removal does not fail the test.
        fs::remove_all(folder, ignored);
    }

    // Expanded by the shell that runs the command. The fallback path serves users whose PATH lacks
    // the folder of system tools.
    static std::string Ldconfig() { return "$(command -v ldconfig || echo /sbin/ldconfig)"; }

    // The path ldconfig lists for name in the cache, for this machine's kind.
    std::string ListedByLdconfig(const std::string &name) const
    {
        const std::string listing = RunAndRead(Ldconfig() + " -p -C '" + cache + "'");
        // The tab before and the " (" after the name make the search match a whole name, not the
        // tail or the beginning of a longer one.
        const std::string line = "\t" + name + " (";
        std::size_t at = listing.find(line);
        if (at == std::string::npos) {
            return {};
        }
        // A line reads "name (kind) => path". With the arrow at 40 and the line's end at 60, the
        // path starts at 44, after the four characters of " => ", and is 60 - 40 - 4 = 16 long.
        // The first line for the name is the one used.
        const std::size_t arrow = listing.find(" => ", at);
        const std::size_t end = listing.find('\n', arrow);
        return listing.substr(arrow + 4, end - arrow - 4);
    }

    std::vector<char> CacheBytes() const
    {
        std::ifstream in(cache, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path folder;
    std::string cache;
};

TEST_F(LoaderCacheTest, NamesTheInstalledFileUnderItsSoname)
{
    EXPECT_EQ(LookUpInLoaderCache(cache, kCachedName), (folder / kCachedName).string());
    EXPECT_EQ(ListedByLdconfig(kCachedName), (folder / kCachedName).string());
}

TEST_F(LoaderCacheTest, AgreesWithLdconfigOnTheSystemLibraries)
{
    // ldconfig also scans its default library folders, so the cache holds more than the one folder
    // named in the configuration.
    for (const char *name : {"libc.so.6", "libm.so.6", "libstdc++.so.6"}) {
        const std::string listed = ListedByLdconfig(name);
        ASSERT_FALSE(listed.empty()) << name;
        EXPECT_EQ(LookUpInLoaderCache(cache, name), listed) << name;
    }
}

TEST_F(LoaderCacheTest, NamesNothingForNamesItDoesNotHold)
{
    // In turn: an empty name, a module that was not installed, the installed file's own name,
    // which is not its soname, and the soname without its ending, which a comparison by prefix
    // would wrongly accept.
    for (const char *name : {"", "Tsp_RFC_2784_GRE.so", "libppp_in_loader_cache.so", "Tsp_RFC_1661_PPP"}) {
        EXPECT_EQ(LookUpInLoaderCache(cache, name), "") << name;
    }
}

TEST_F(LoaderCacheTest, NamesNothingFromAFileThatIsNoCache)
{
    EXPECT_EQ(LookUpInLoaderCache((folder / "no-such-file").string(), kCachedName), "");
    // A file that exists but is a module, then a folder, which can be named but not read as a
    // file.
    EXPECT_EQ(LookUpInLoaderCache(TSP_CACHED_FIXTURE, kCachedName), "");
    EXPECT_EQ(LookUpInLoaderCache(folder.string(), kCachedName), "");
}

TEST_F(LoaderCacheTest, CacheCutShortAnywhereNamesNothingAndReadsNoFurther)
{
    const std::vector<char> whole = CacheBytes();
    ASSERT_GT(whole.size(), 48u);
    const std::string cut = (folder / "cut.cache").string();
    // The step grows with the length: every length up to 16 is tried, then 18, 20 and so on, and
    // 35 follows 32. The beginning is covered densely while a large cache still takes few rounds.
    for (std::size_t length = 0; length < whole.size(); length += 1 + length / 16) {
        std::ofstream(cut, std::ios::binary | std::ios::trunc).write(whole.data(), static_cast<std::streamsize>(length));
        const std::string found = LookUpInLoaderCache(cut, kCachedName);
        // Cut within the texts, an entry may still be read whole.
        EXPECT_TRUE(found.empty() || found == (folder / kCachedName).string()) << length;
    }
}

} // namespace
