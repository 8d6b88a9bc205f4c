/*
 * Builds the folder trees that the tests load modules from and removes them again through
 * destructors. TemporaryFolder makes a uniquely named root and works in a folder inside it;
 * ModuleFolder fills such a folder with the built module and its shared libraries. WorkingFolder
 * changes the working folder of the whole process, so its objects must end in the reverse order of
 * their creation.
 */
#include "ModuleFolder.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "LoadedModule.h"

namespace tsp::test {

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

TemporaryFolder::TemporaryFolder(const std::string &innerFolder)
    : root_(MakeTemporaryFolder()), path_(innerFolder.empty() ? root_ : root_ / innerFolder)
{
    fs::create_directories(path_);
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void TemporaryFolder::Place(const std::string &fixture, const std::string &fileName) const
{
    // The copy goes to a second name and is then renamed over the old file. The old file's
    // contents are untouched, so a module still mapped from it keeps working. fileName may contain
    // a subfolder, which must already exist.
    const fs::path staged = path_ / (fileName + ".new");
    fs::copy_file(fs::path(TSP_FIXTURE_DIR) / (fixture + ".so"), staged, fs::copy_options::overwrite_existing);
    fs::rename(staged, path_ / fileName);
}

void TemporaryFolder::Remove(const std::string &fileName) const { fs::remove(path_ / fileName); }

ModuleFolder::ModuleFolder() : TemporaryFolder("lib")
{
    const fs::path module = ModulePath();
    fs::copy_file(module, Path() / kModuleFile);
    // The shared libraries beside the built module, under their SONAMEs.
    for (const fs::directory_entry &entry : fs::directory_iterator(module.parent_path())) {
        // Takes links such as libx.so.1, which has two dots. libx.so lacks ".so." and libx.so.1.2
        // has three dots, so both are passed over.
        const std::string name = entry.path().filename().string();
        if (name.starts_with("lib") && name.find(".so.") != std::string::npos && entry.is_symlink() &&
            std::count(name.begin(), name.end(), '.') == 2) {
            // The link is resolved first, so the folder gets a real file under the link's name and
            // not a link to a target that is absent here.
            fs::copy_file(fs::canonical(entry.path()), Path() / name);
        }
    }
}

std::string ModuleFolder::ModuleCopy() const { return (Path() / kModuleFile).string(); }

// The initialiser saves the old folder before the body changes it.
WorkingFolder::WorkingFolder(const fs::path &folder) : previous_(fs::current_path()) { fs::current_path(folder); }

WorkingFolder::~WorkingFolder()
{
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

} // namespace tsp::test
