// The dynamic loader's cache of installed libraries (the file ldconfig
// writes), read the way the loader reads it: a library name looked up as a
// key, the path of the file the loader would take for it as the answer.
// The loader consults it after its search folders and before its system
// folders; the folders it covers (/usr/local/lib, those of ld.so.conf) are
// searched through it alone.
#pragma once

#include <string>

// The loader's own cache file.
inline constexpr const char *kLoaderCacheFile = "/etc/ld.so.cache";

// The path that cacheFile gives for the library fileName for binaries of
// this machine's kind, or empty when it names none, cannot be read or is
// not in the format this reader knows. Only entries for the baseline
// machine level are taken, not those of the cache's per-CPU-level variants.
std::string LookUpInLoaderCache(const std::string &cacheFile, const std::string &fileName);
