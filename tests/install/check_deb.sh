#!/usr/bin/env bash
# Builds the Debian package of the build with cpack and checks it:
#  - the layout: ipdecode in /usr/bin; the host library, public, in
#    /usr/lib/MULTIARCH under its SONAME; the module and the platform
#    libraries only it uses in the package's own /usr/lib/MULTIARCH/tsp-ipv4;
#    nothing straight in /usr/lib and nothing of the tests;
#  - the control fields: dependencies from dpkg-shlibdeps, the Dask front
#    end's needs as Recommends and Suggests only, and a shlibs file naming
#    the public library alone;
#  - lintian finds no error and no warning that is not overridden (each
#    override says why), and no override that has gone stale;
#  - the package's files, unpacked into a scratch root as dpkg-deb -x does,
#    run there: ipdecode loads its libraries and the module of that root
#    alone and prints what the build's own prints.
# Exits 77 where dpkg-deb or lintian is not there.
#
#   check_deb.sh BUILD_DIR SOURCE_DIR MULTIARCH
set -euo pipefail
build=$1 source=$2 multiarch=$3
for tool in dpkg-deb lintian; do
  command -v "$tool" >/dev/null || { echo "check_deb: $tool is not installed (Debian $tool)" >&2; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset LD_LIBRARY_PATH
fail() { echo "check_deb: $*" >&2; exit 1; }
libdir=usr/lib/$multiarch
private=$libdir/tsp-ipv4

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
! grep -A3 -i warning "$scratch/cpack.log" || fail "cpack warned"
deb=$(find "$scratch" -maxdepth 1 -name '*.deb')
[ -n "$deb" ] || fail "cpack made no .deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb" | tee "$scratch/contents"

files=$(awk '{print $6}' "$scratch/contents" | sed 's|^\./||')
for wanted in usr/bin/ipdecode usr/bin/ipdecode-dask usr/share/tsp-ipv4/ipdecode_dask/shard_merge.py \
    "$libdir/libTslLocalHost.so.1" "$libdir/libTslLocalHost.so" \
    "$private/Tsp_RFC_791_IP.so" "$private/libComRuntime.so.1" "$private/libTslSharedMain.so.1" \
    "$private/libTsdSharedCommon.so.1" \
    usr/include/tsl/ITslProtocolDecoder.h "$libdir/cmake/TspIPv4/TspIPv4Config.cmake" \
    "$libdir/pkgconfig/tsp-ipv4.pc" usr/share/man/man1/ipdecode.1.gz usr/share/man/man1/ipdecode-dask.1.gz \
    usr/share/doc/tsp-ipv4/copyright usr/share/doc/tsp-ipv4/changelog.gz \
    usr/share/bash-completion/completions/ipdecode; do
  grep -qx -- "$wanted" <<< "$files" || fail "the package lacks /$wanted"
done
strays=$(grep -E '^usr/lib/[^/]+$' <<< "$files" | grep -vx "$libdir/" || true)
[ -z "$strays" ] || fail "the package puts files straight into /usr/lib: $strays"
public=$(grep -E "^$libdir/lib[^/]*\.so" <<< "$files" || true)
[ "$(paste -sd' ' <<< "$public")" = "$libdir/libTslLocalHost.so $libdir/libTslLocalHost.so.1 $libdir/libTslLocalHost.so.1.0" ] ||
  fail "the public library folder holds '$public', not the host library alone"
! grep -Ei 'fixture|stub|test|gtest|gmock|bench|fuzz' <<< "$files" || fail "the package holds test pieces"

depends=$(dpkg-deb --field "$deb" Depends)
for package in libc6 libstdc++6 libpcap0.8 libarchive13; do
  grep -q "\b$package\b" <<< "$depends" || fail "Depends ($depends) does not name $package"
done
# The Dask front end's needs, not forced on who installs the decoder.
[ "$(dpkg-deb --field "$deb" Recommends)" = python3 ] || fail "Recommends is not python3"
[ "$(dpkg-deb --field "$deb" Suggests)" = python3-distributed ] || fail "Suggests is not python3-distributed"
! grep -q python <<< "$depends" || fail "Depends ($depends) names Python"
shlibs=$(dpkg-deb --info "$deb" shlibs)
[ "$shlibs" = "libTslLocalHost 1 tsp-ipv4 (>= $(dpkg-deb --field "$deb" Version))" ] ||
  fail "the shlibs file reads '$shlibs', not the host library alone"

# Errors and warnings fail; an override that no longer matches is stale.
lintian --fail-on error,warning "$deb" 2>&1 | tee "$scratch/lintian.out" || fail "lintian failed on the package"
! grep -E '^[EW]: |unused-override|mismatched-override' "$scratch/lintian.out" || fail "lintian reported the above"

# The package's files run from where dpkg-deb puts them, with nothing of
# the build: its run paths and ipdecode's default module are relative.
root=$scratch/root
dpkg-deb -x "$deb" "$root"
sample=$source/samples/frag-ping.pcap
"$build/bin/ipdecode" "$sample" >"$scratch/expected.out"
"$root/usr/bin/ipdecode" "$sample" >"$scratch/root.out" 2>&1 || fail "ipdecode of the package failed: $(cat "$scratch/root.out")"
cmp -s "$scratch/root.out" "$scratch/expected.out" || fail "ipdecode of the package printed something else than the build's"
module=$("$root/usr/bin/ipdecode" --version | sed -n 's/^module: //p')
[ "$(realpath "$module")" = "$(realpath "$root/$private/Tsp_RFC_791_IP.so")" ] ||
  fail "ipdecode of the package names the module '$module', not its own"
loaded=$(ldd "$root/usr/bin/ipdecode" "$root/$private/Tsp_RFC_791_IP.so" | grep -E 'lib(Tsl|Tsd|Com)' || true)
[ -n "$loaded" ] || fail "ldd shows none of the package's libraries"
! grep -v -F "=> $root/" <<< "$loaded" || fail "the package's binaries load the above from elsewhere than the package"
echo "check_deb: all checks passed"
