#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that a host can be
# built against it and that the installed tree runs wherever it is moved:
#  - only shipped files are installed (nothing of the tests), and no library
#    or module the tests build sits in the build tree's folder of the module;
#  - the host library sits in LIBDIR (lib/MULTIARCH), the module and the
#    platform libraries in the package's own LIBDIR/tsp-ipv4;
#  - every installed binary, and the build's ipdecode and module, find
#    their libraries through run paths relative to $ORIGIN alone, each
#    naming only the folders of what it links (no empty entry, which would
#    search the working folder), and the libraries carry versioned SONAMEs;
#  - examples/minimal-host builds with find_package, and with pkg-config
#    from the moved prefix (the .pc file's flags alone), and decodes a sample;
#  - ipdecode runs from the prefix moved elsewhere, and from bin/ and lib/
#    of the build tree copied elsewhere, with the output of the build's own;
#  - the installed bash completion completes the installed tool's options;
#  - the Dask front end is installed with its modules, and runs from the
#    moved prefix with them (--help; where Dask is there, a local cluster
#    whose merged output is the installed ipdecode's).
#
#   check_install.sh BUILD_DIR SOURCE_DIR CXX_COMPILER CXX_FLAGS LIBDIR MODULE [TEST_LIBRARY...]
set -euo pipefail
build=$1 source=$2 cxx=$3 cxxflags=$4 libdir=$5 module=$6
shift 6
private=$libdir/tsp-ipv4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset LD_LIBRARY_PATH
# The example hosts get the build's sanitizer flags but not the runtime
# defaults its own programs link in (cmake/SanitizerDefaultOptions.cpp).
[ -z "$cxxflags" ] || export ASAN_OPTIONS="intercept_tls_get_addr=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
sample=$source/samples/frag-ping.pcap
fail() { echo "check_install: $*" >&2; exit 1; }

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# Shipped files only: anything else is a test piece that leaked, or a new
# file that needs its place in this list.
unexpected=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | grep -Ev \
  -e '^bin/ipdecode(-dask)?$' \
  -e '^share/tsp-ipv4/ipdecode_dask/[a-z_]+\.py$' \
  -e "^$libdir/libTslLocalHost\.so(\.[0-9]+)*\$" \
  -e "^$private/(Tsp_RFC_791_IP\.so|lib(TslSharedMain|TsdSharedCommon|ComRuntime)\.so(\.[0-9]+)*)\$" \
  -e '^include/tsl/[A-Za-z]+\.h$' \
  -e "^$libdir/cmake/TspIPv4/TspIPv4(Config|ConfigVersion|Targets|Targets-[a-z]+)\.cmake\$" \
  -e "^$libdir/pkgconfig/tsp-ipv4\.pc\$" \
  -e '^share/man/man1/ipdecode(-dask)?\.1\.gz$' \
  -e '^share/doc/tsp-ipv4/(copyright|changelog\.gz)$' \
  -e '^share/lintian/overrides/tsp-ipv4$' \
  -e '^share/bash-completion/completions/ipdecode$' || true)
[ -z "$unexpected" ] || fail "installed files that are not shipped: $unexpected"
for library in "$@"; do
  [ "$(dirname "$library")" != "$(dirname "$module")" ] || fail "$library, built for the tests, sits beside the module"
done
[ -f "$prefix/share/man/man1/ipdecode.1.gz" ] || fail "no manual page installed (is help2man there?)"
[ -x "$prefix/bin/ipdecode-dask" ] || fail "ipdecode-dask is not installed as a program"
modules=$(cd "$source/tools" && ls ipdecode_dask/*.py)
installed_modules=$(cd "$prefix/share/tsp-ipv4" && ls ipdecode_dask/*.py)
[ "$modules" = "$installed_modules" ] ||
  fail "ipdecode-dask's modules installed are '$installed_modules', not '$modules'"

# Each binary's run path (- none), in the tree and in the build.
# shellcheck disable=SC2016
while read -r wanted binaries; do
  for binary in $binaries; do
    [ -L "$binary" ] && continue
    runpath=$(readelf -d "$binary" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [ "$runpath" = "${wanted#-}" ] || fail "$binary has run path '$runpath', not '${wanted#-}'"
  done
done <<RUNPATHS
\$ORIGIN/../$libdir:\$ORIGIN/../$private $prefix/bin/ipdecode $build/bin/ipdecode
\$ORIGIN/tsp-ipv4 $prefix/$libdir/libTslLocalHost.so.1
\$ORIGIN $prefix/$private/Tsp_RFC_791_IP.so $module
- $prefix/$private/libTslSharedMain.so.1 $prefix/$private/libTsdSharedCommon.so.1 $prefix/$private/libComRuntime.so.1
RUNPATHS
for library in "$libdir/libTslLocalHost" "$private/libTslSharedMain" "$private/libTsdSharedCommon" "$private/libComRuntime"; do
  file=$(find "$prefix/$(dirname "$library")" -maxdepth 1 -name "$(basename "$library").so.*" -type f)
  soname=$(readelf -d "$file" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [[ $soname =~ ^$(basename "$library")\.so\.[0-9]+$ && -L $prefix/$(dirname "$library")/$soname ]] ||
    fail "$prefix/$library.so.* ('$file') has SONAME '$soname', not a versioned one installed beside it"
done

# The example host, through the CMake package...
cmake -S "$source/examples/minimal-host" -B "$scratch/example" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxxflags" >/dev/null
cmake --build "$scratch/example" >/dev/null
"$scratch/example/minimal-host" "$sample" >"$scratch/example.out"
grep -q '^frame 7: status 0x00000000, offset 34 of 4042 bytes (reassembled), next protocol 1$' "$scratch/example.out" ||
  fail "minimal-host did not show the reassembled datagram of frame 7"
grep -q '^  ATTR_ID_NUM_FRAGMENTS_IN_PACKET\[0\] int32 3$' "$scratch/example.out" ||
  fail "minimal-host did not print the attributes by name"

# The installed tree, moved whole, and the build's bin/ and lib/ copied.
"$build/bin/ipdecode" "$sample" >"$scratch/expected.out"
mv "$prefix" "$scratch/moved"
# A host built through pkg-config from the moved prefix, with nothing but
# what the .pc file gives, starts and finds the module.
pc() { PKG_CONFIG_PATH=$scratch/moved/$libdir/pkgconfig pkg-config "$@" tsp-ipv4; }
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++20 $cxxflags $(pc --cflags) -DDEFAULT_MODULE="\"$(pc --variable=module)\"" \
  "$source/examples/minimal-host/main.cpp" $(pc --libs) -o "$scratch/pc-host"
"$scratch/pc-host" "$sample" | cmp -s - "$scratch/example.out" ||
  fail "the host built with pkg-config from the moved prefix printed something else"
"$scratch/moved/bin/ipdecode" "$sample" | cmp -s - "$scratch/expected.out" ||
  fail "ipdecode of the moved prefix printed something else"
mkdir -p "$scratch/copy/bin"
cp -a "$build/bin/ipdecode" "$scratch/copy/bin/"
cp -a "$build/lib" "$scratch/copy/lib"
"$scratch/copy/bin/ipdecode" "$sample" | cmp -s - "$scratch/expected.out" ||
  fail "ipdecode of the copied build tree printed something else"
strays=$(ldd "$scratch/copy/bin/ipdecode" "$scratch/copy/$private/Tsp_RFC_791_IP.so" | grep -F "$build/lib" || true)
[ -z "$strays" ] || fail "the copied build tree loads libraries of the build: $strays"

# Completion of the installed tool's options and of an option's choices.
completion=$scratch/moved/share/bash-completion/completions/ipdecode
# Run among the samples, where a capture name is always there to offer.
complete_words() {
  (cd "$source/samples" &&
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _ipdecode; echo "${COMPREPLY[*]}"' \
      complete "$completion" "$@")
}
[ "$(complete_words "$scratch/moved/bin/ipdecode" --sta)" = "--stats --stamp" ] ||
  fail "completion of --sta gave '$(complete_words "$scratch/moved/bin/ipdecode" --sta)'"
[ "$(complete_words "$scratch/moved/bin/ipdecode" --stamp '')" = "ms us frame" ] ||
  fail "completion after --stamp gave '$(complete_words "$scratch/moved/bin/ipdecode" --stamp '')'"
[ "$(complete_words "$scratch/moved/bin/ipdecode" -T '')" = "text fields json" ] ||
  fail "completion after -T gave '$(complete_words "$scratch/moved/bin/ipdecode" -T '')'"
# -e's fields, as --help-fields lists them.
[ "$(complete_words "$scratch/moved/bin/ipdecode" -T fields -e ip.flags.)" = "ip.flags.rb ip.flags.df ip.flags.mf" ] ||
  fail "completion after -e gave '$(complete_words "$scratch/moved/bin/ipdecode" -T fields -e ip.flags.)'"
# -E's settings, from its description in the help.
[ "$(complete_words "$scratch/moved/bin/ipdecode" -T fields -e ip.src -E occ)" = "occurrence=f occurrence=l occurrence=a" ] ||
  fail "completion after -E gave '$(complete_words "$scratch/moved/bin/ipdecode" -T fields -e ip.src -E occ)'"
# --only's list, choice by choice after the last comma, from the names
# the parser takes (as its message for a wrong one lists them).
choices=$({ "$scratch/moved/bin/ipdecode" --only=none "$sample" 2>&1 || true; } | sed -n "s/.*'none' is none of //p")
[ -n "$choices" ] || fail "ipdecode --only=none did not list the choices"
[ "$(complete_words "$scratch/moved/bin/ipdecode" --only '')" = "${choices//,/ }" ] ||
  fail "completion after --only gave '$(complete_words "$scratch/moved/bin/ipdecode" --only '')', not '$choices'"
others=$(tr , '\n' <<< "$choices" | grep -vx reassembled | sed 's/^/reassembled,/' | paste -sd' ')
[ "$(complete_words "$scratch/moved/bin/ipdecode" -q --only reassembled,)" = "$others" ] ||
  fail "completion after --only reassembled, gave '$(complete_words "$scratch/moved/bin/ipdecode" -q --only reassembled,)'"
[ "$(complete_words "$scratch/moved/bin/ipdecode" --only gre,fr)" = "gre,fragments" ] ||
  fail "completion after --only gre,fr gave '$(complete_words "$scratch/moved/bin/ipdecode" --only gre,fr)'"
# A value of the user's own, after either spelling of the option.
[ -z "$(complete_words "$scratch/moved/bin/ipdecode" -f '')" ] ||
  fail "completion after -f offered '$(complete_words "$scratch/moved/bin/ipdecode" -f '')'"
[[ " $(complete_words "$scratch/moved/bin/ipdecode" frag-p) " == *" frag-ping.pcap "* ]] ||
  fail "completion of a capture name gave '$(complete_words "$scratch/moved/bin/ipdecode" frag-p)'"
# The Dask front end from the moved prefix, which holds its modules: the
# source tree's are nowhere near.
dask=$scratch/moved/bin/ipdecode-dask
"$dask" --help >"$scratch/dask-help.out" 2>&1 || fail "ipdecode-dask --help failed: $(cat "$scratch/dask-help.out")"
grep -q '^usage: ipdecode-dask ' "$scratch/dask-help.out" || fail "ipdecode-dask --help printed: $(cat "$scratch/dask-help.out")"
if /usr/bin/python3 -c 'import distributed' 2>/dev/null; then
  mkdir "$scratch/dask-out"
  "$dask" --workers 2 --shards 2 --ipdecode "$scratch/moved/bin/ipdecode" --output-dir "$scratch/dask-out" "$sample" ||
    fail "ipdecode-dask of the moved prefix failed"
  timings='s/"elapsed_seconds":[0-9.]*,"frames_per_second":[0-9]*//'
  "$scratch/moved/bin/ipdecode" --json --stats "$sample" | sed "$timings" >"$scratch/dask-expected.jsonl"
  sed "$timings" "$scratch/dask-out/frag-ping.pcap.jsonl" | cmp -s - "$scratch/dask-expected.jsonl" ||
    fail "ipdecode-dask of the moved prefix merged something else than its ipdecode's --json --stats"
fi
echo "check_install: all checks passed"
