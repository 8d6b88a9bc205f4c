#include "DynamicLibrary.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

constexpr int kLoadFlags = RTLD_NOW | RTLD_LOCAL;

// Any address inside this binary names it to dladdr.
const char ownAddress = 0;

bool IsAbsolute(const std::string &path) { return !path.empty() && path.front() == '/'; }

// A failed load leaves a message for dlerror; it is dropped so that the
// failure stays silent and no later dlerror call of the host reports it.
LibraryHandle Open(const std::string &path)
{
    LibraryHandle library = dlopen(path.c_str(), kLoadFlags);
    if (library == nullptr) {
        (void)dlerror();
    }
    return library;
}

// The path of the file of the binary that holds this code, absolute, or
// empty when it cannot be told.
std::string OwnFile()
{
    Dl_info info{};
    if (dladdr(&ownAddress, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return {};
    }
    std::string file = info.dli_fname;
    if (IsAbsolute(file)) {
        return file;
    }
    // Loaded by a relative path: the loader took it from the working folder
    // of that moment, which is taken to be the working folder still.
    std::error_code failed;
    std::filesystem::path absolute = std::filesystem::absolute(file, failed);
    return failed ? std::string() : absolute.string();
}

std::string FolderOf(const std::string &file)
{
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

std::string Join(const std::string &folder, const std::string &fileName)
{
    return folder.back() == '/' ? folder + fileName : folder + "/" + fileName;
}

// The folders the loader would search for a library this binary loads by
// name: run paths, LD_LIBRARY_PATH and the system folders, in its order.
// The loader's cache of installed libraries is not a folder and is not
// listed. Empty when the list cannot be had.
std::vector<std::string> LoaderSearchFolders(const std::string &ownFile)
{
    std::vector<std::string> folders;
    void *self = dlopen(ownFile.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (self == nullptr) {
        (void)dlerror();
        return folders;
    }
    Dl_serinfo size{};
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        std::unique_ptr<void, decltype(&std::free)> storage(std::malloc(size.dls_size), &std::free);
        auto *info = static_cast<Dl_serinfo *>(storage.get());
        if (info != nullptr) {
            if (dlinfo(self, RTLD_DI_SERINFOSIZE, info) == 0 && dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
                for (unsigned int i = 0; i < info->dls_cnt; ++i) {
                    folders.emplace_back(info->dls_serpath[i].dls_name);
                }
            }
        }
    }
    dlclose(self);
    (void)dlerror();
    return folders;
}

// The loader's standard search, without the working folder. An empty or
// relative entry in LD_LIBRARY_PATH or in a run path makes the loader look
// in the working folder (an empty entry means "."), so when the search
// path holds one, only its absolute folders are tried, one by one.
LibraryHandle OpenFromLoaderSearch(const std::string &ownFile, const std::string &fileName)
{
    if (ownFile.empty()) {
        // Without our own file the search path cannot be checked.
        return nullptr;
    }
    const std::vector<std::string> folders = LoaderSearchFolders(ownFile);
    if (folders.empty()) {
        return nullptr;
    }
    bool namesWorkingFolder = false;
    for (const std::string &folder : folders) {
        namesWorkingFolder = namesWorkingFolder || !IsAbsolute(folder);
    }
    if (!namesWorkingFolder) {
        return Open(fileName);
    }
    for (const std::string &folder : folders) {
        if (!IsAbsolute(folder)) {
            continue;
        }
        if (LibraryHandle library = Open(Join(folder, fileName))) {
            return library;
        }
    }
    return nullptr;
}

} // namespace

LibraryHandle LoadLibraryByName(const std::string &fileName)
{
    if (fileName.empty() || fileName.find('/') != std::string::npos) {
        return nullptr;
    }
    const std::string ownFile = OwnFile();
    const std::string ownFolder = FolderOf(ownFile);
    if (!ownFolder.empty()) {
        if (LibraryHandle library = Open(Join(ownFolder, fileName))) {
            return library;
        }
    }
    return OpenFromLoaderSearch(ownFile, fileName);
}

void *LookUpEntry(LibraryHandle library, const char *entryName)
{
    if (library == nullptr || entryName == nullptr) {
        return nullptr;
    }
    void *entry = dlsym(library, entryName);
    if (entry == nullptr) {
        (void)dlerror();
    }
    return entry;
}

void ReleaseLibrary(LibraryHandle library)
{
    if (library != nullptr) {
        dlclose(library);
    }
}
