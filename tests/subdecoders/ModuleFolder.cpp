#include "ModuleFolder.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "LoadedModule.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

constexpr const char *kModuleFile = "Tsp_RFC_791_IP.so";

fs::path MakeTemporaryFolder()
{
    std::string pattern = (fs::temp_directory_path() / "tsp-subdecoders-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder from " + pattern);
    }
    return fs::path(name.data());
}

} // namespace

TemporaryFolder::TemporaryFolder() : path_(MakeTemporaryFolder()) {}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void TemporaryFolder::Place(const std::string &fixture, const std::string &fileName) const
{
    const fs::path staged = path_ / (fileName + ".new");
    fs::copy_file(fs::path(TSP_FIXTURE_DIR) / (fixture + ".so"), staged, fs::copy_options::overwrite_existing);
    fs::rename(staged, path_ / fileName);
}

void TemporaryFolder::Remove(const std::string &fileName) const { fs::remove(path_ / fileName); }

ModuleFolder::ModuleFolder() { fs::copy_file(ModulePath(), Path() / kModuleFile); }

std::string ModuleFolder::ModuleCopy() const { return (Path() / kModuleFile).string(); }

WorkingFolder::WorkingFolder(const fs::path &folder) : previous_(fs::current_path()) { fs::current_path(folder); }

WorkingFolder::~WorkingFolder()
{
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

} // namespace testsupport
