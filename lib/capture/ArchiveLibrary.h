// libarchive's decompressing reader, loaded the first time a capture needs
// it. Most captures are plain pcap or pcapng, and loading libarchive with
// everything it depends on (its XML, Unicode and crypto libraries) adds
// more than a megabyte to every run's resident set, so the tool does not
// link it.
#pragma once

#include <archive.h>

#include <memory>

namespace tsp::capture {

// The entries the capture stream calls, named as libarchive names them
// without the "archive_" prefix.
struct ArchiveLibrary {
    decltype(&archive_read_new) read_new;
    decltype(&archive_read_free) read_free;
    decltype(&archive_read_support_filter_gzip) read_support_filter_gzip;
    decltype(&archive_read_support_filter_xz) read_support_filter_xz;
    decltype(&archive_read_support_filter_zstd) read_support_filter_zstd;
    decltype(&archive_read_support_filter_bzip2) read_support_filter_bzip2;
    decltype(&archive_read_support_format_raw) read_support_format_raw;
    decltype(&archive_read_open) read_open;
    decltype(&archive_read_next_header) read_next_header;
    decltype(&archive_read_data) read_data;
    decltype(&archive_set_error) set_error;
    decltype(&archive_filter_count) filter_count;
    decltype(&archive_filter_code) filter_code;
    decltype(&archive_filter_name) filter_name;
    decltype(&archive_filter_bytes) filter_bytes;
};

// The file the library is loaded from.
inline constexpr const char *kArchiveLibraryFile = "libarchive.so.13";

// The library, loaded on the first call and kept until the process ends;
// null when it cannot be loaded or lacks an entry (then no compressed
// capture can be read, and every later call says so at once).
const ArchiveLibrary *LoadArchiveLibrary();

// The entries of the library file fileName, which stays loaded; null, and
// the library released, when it does not load or lacks one.
std::unique_ptr<const ArchiveLibrary> LoadArchiveLibraryFrom(const char *fileName);

} // namespace tsp::capture
