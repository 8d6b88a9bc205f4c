#include "DynamicLibrary.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "LoaderCache.h"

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

// This binary's file as the loader knows it, and its folder made absolute,
// both taken while the binary is being loaded. A binary loaded by a
// relative path was found from the working folder of that moment; a later
// change of working folder must not move its folder elsewhere.
struct OwnFile {
    std::string loadedName;
    std::string folder;
};

std::string FolderOf(const std::string &file)
{
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

OwnFile OwnFileAtLoad()
{
    Dl_info info{};
    if (dladdr(&ownAddress, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return {};
    }
    OwnFile own;
    own.loadedName = info.dli_fname;
    std::error_code failed;
    const std::filesystem::path absolute = std::filesystem::absolute(own.loadedName, failed);
    if (!failed) {
        own.folder = FolderOf(absolute.string());
    }
    return own;
}

const OwnFile ownFile = OwnFileAtLoad();

std::string Join(const std::string &folder, const std::string &fileName)
{
    return folder.back() == '/' ? folder + fileName : folder + "/" + fileName;
}

// The folders the loader would search for a library this binary loads by
// name: run paths, LD_LIBRARY_PATH and the system folders, in its order.
// The loader's cache of installed libraries is not a folder and is not
// listed. Empty when the list cannot be had.
std::vector<std::string> LoaderSearchFolders()
{
    std::vector<std::string> folders;
    if (ownFile.loadedName.empty()) {
        return folders;
    }
    // The name the loader holds this binary under finds it among the loaded
    // ones without a look at the file system.
    void *self = dlopen(ownFile.loadedName.c_str(), RTLD_LAZY | RTLD_NOLOAD);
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
// in the working folder (an empty entry means "."), and there is no way to
// make it skip such an entry. When the search path holds one, the same
// places are tried here instead, less those entries: each absolute folder
// in the loader's order, then the file the loader's cache names.
LibraryHandle OpenFromLoaderSearch(const std::string &fileName)
{
    const std::vector<std::string> folders = LoaderSearchFolders();
    if (folders.empty()) {
        // Without the list the search path cannot be checked.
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
    const std::string cached = LookUpInLoaderCache(kLoaderCacheFile, fileName);
    return cached.empty() ? nullptr : Open(cached);
}

} // namespace

LibraryHandle LoadLibraryByName(const std::string &fileName)
{
    if (fileName.empty() || fileName.find('/') != std::string::npos) {
        return nullptr;
    }
    try {
        if (!ownFile.folder.empty()) {
            if (LibraryHandle library = Open(Join(ownFile.folder, fileName))) {
                return library;
            }
        }
        return OpenFromLoaderSearch(fileName);
    } catch (const std::bad_alloc &) {
        // Out of memory for a path: the library counts as missing.
        return nullptr;
    }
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
