// Libraries loaded at run time by file name: load, look up an entry by
// name, release. Every failure is an empty result, never an error report,
// so that a missing library or entry can be tolerated silently.
#pragma once

#include <string>
#include <string_view>

// A loaded library, or null.
using LibraryHandle = void *;

// The file name on this platform of a library published under a ".dll"
// name: the same base name with the shared-library suffix.
inline std::string PlatformLibraryFileName(std::string_view publishedName)
{
    constexpr std::string_view kPublishedSuffix = ".dll";
    std::string base(publishedName);
    if (base.size() >= kPublishedSuffix.size()) {
        const std::size_t at = base.size() - kPublishedSuffix.size();
        std::string tail = base.substr(at);
        for (char &c : tail) {
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (tail == kPublishedSuffix) {
            base.erase(at);
        }
    }
    return base + ".so";
}

// Loads the library fileName (a name without a folder). It is looked for
// first in the folder of the binary that holds this code, as it was when
// the binary was loaded, then where the dynamic loader's standard search
// would look (its search folders and its cache); never in the working
// folder, whatever relative entries the search path holds. Null when it
// is found nowhere or does not load.
LibraryHandle LoadLibraryByName(const std::string &fileName);

// Address of the entry named entryName in library, or null.
void *LookUpEntry(LibraryHandle library, const char *entryName);

// The entry as the function type the caller knows it by.
template <typename Function>
Function LookUpEntryAs(LibraryHandle library, const char *entryName)
{
    return reinterpret_cast<Function>(LookUpEntry(library, entryName));
}

// Releases a library from LoadLibraryByName. Entries looked up in it must
// not be called afterwards.
void ReleaseLibrary(LibraryHandle library);
