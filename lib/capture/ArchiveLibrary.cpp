/*
 * Resolves libarchive's functions at run time into a table of pointers, all or nothing.
 * LoadArchiveLibraryFrom opens a file and fills the table through Bind, which looks up one name at
 * a time. LoadArchiveLibrary does this once for the default file and gives later callers the same
 * table, or the same null.
 */
#include "ArchiveLibrary.h"

#include <dlfcn.h>

namespace tsp::capture {

namespace {

// Every 3.x release keeps the file name.
static_assert(ARCHIVE_VERSION_NUMBER >= 3000000 && ARCHIVE_VERSION_NUMBER < 4000000);

template <typename Function>
bool Bind(void *library, const char *name, Function &entry)
{
    entry = reinterpret_cast<Function>(dlsym(library, name));
    return entry != nullptr;
}

} // namespace

std::unique_ptr<const ArchiveLibrary> LoadArchiveLibraryFrom(const char *fileName)
{
    // RTLD_NOW makes an unresolved function symbol fail here instead of at a later call;
    // RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded afterwards.
    void *library = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        (void)dlerror();
        return nullptr;
    }
    ArchiveLibrary a{};
    // The chain stops at the first missing name, so later pointers keep the null from a{}; a table
    // in that state is dropped below.
    const bool complete = Bind(library, "archive_read_new", a.read_new) &&
                          Bind(library, "archive_read_free", a.read_free) &&
                          Bind(library, "archive_read_support_filter_gzip", a.read_support_filter_gzip) &&
                          Bind(library, "archive_read_support_filter_xz", a.read_support_filter_xz) &&
                          Bind(library, "archive_read_support_filter_zstd", a.read_support_filter_zstd) &&
                          Bind(library, "archive_read_support_filter_bzip2", a.read_support_filter_bzip2) &&
                          Bind(library, "archive_read_support_format_raw", a.read_support_format_raw) &&
                          Bind(library, "archive_read_open", a.read_open) &&
                          Bind(library, "archive_read_next_header", a.read_next_header) &&
                          Bind(library, "archive_read_data", a.read_data) &&
                          Bind(library, "archive_set_error", a.set_error) &&
                          Bind(library, "archive_filter_count", a.filter_count) &&
                          Bind(library, "archive_filter_code", a.filter_code) &&
                          Bind(library, "archive_filter_name", a.filter_name) &&
                          Bind(library, "archive_filter_bytes", a.filter_bytes);
    if (!complete) {
        (void)dlerror();
        dlclose(library);
        return nullptr;
    }
    return std::make_unique<const ArchiveLibrary>(a);
}

const ArchiveLibrary *LoadArchiveLibrary()
{
    // A local static is initialised once even when several threads make the first call together;
    // the others wait for it.
    static const std::unique_ptr<const ArchiveLibrary> loaded = LoadArchiveLibraryFrom(kArchiveLibraryFile);
    return loaded.get();
}

} // namespace tsp::capture
