// Linked into every executable of a sanitized build.
//
// The sanitizer runtimes of GCC 12 and LLVM 14 guess the extent of a
// dynamic TLS block (the thread_local data of a library loaded with
// dlopen) in their __tls_get_addr hook: a block that starts 16 bytes past
// a page boundary is taken for a pre-2.25 glibc block and the two words
// before it are read as its start and size. Since glibc 2.25 those words
// belong to the malloc chunk header, so the leak check at exit scans a
// wild range and dies. Whether a block lands there depends on the heap's
// layout, and with it on the lengths of the paths a test is run from.
//
// Without the hook nothing goes unscanned: on this glibc the blocks are
// malloc'd by the dynamic linker, and the leak check already treats the
// linker's allocations as reachable and scans their contents.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}
