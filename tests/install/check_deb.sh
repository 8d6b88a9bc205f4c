#!/usr/bin/env bash
# Builds the Debian package of the build with cpack, lists its contents and
# checks them: the shipped files under /usr, nothing of the tests, and the
# dependencies declared.
#
#   check_deb.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_deb: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(find "$scratch" -maxdepth 1 -name '*.deb')
[ -n "$deb" ] || fail "cpack made no .deb"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb" | tee "$scratch/contents"

files=$(awk '{print $6}' "$scratch/contents")
for wanted in ./usr/bin/ipdecode ./usr/bin/ipdecode-dask ./usr/share/tsp-ipv4/ipdecode_dask/shard_merge.py \
    ./usr/lib/Tsp_RFC_791_IP.so ./usr/lib/libTslLocalHost.so.1 \
    ./usr/include/tsl/ITslProtocolDecoder.h ./usr/lib/cmake/TspIPv4/TspIPv4Config.cmake \
    ./usr/lib/pkgconfig/tsp-ipv4.pc ./usr/share/man/man1/ipdecode.1 \
    ./usr/share/bash-completion/completions/ipdecode; do
  grep -qx -- "$wanted" <<< "$files" || fail "the package lacks $wanted"
done
! grep -Ei 'fixture|stub|test|gtest|gmock|bench|fuzz' <<< "$files" || fail "the package holds test pieces"

depends=$(dpkg-deb --field "$deb" Depends)
for package in libc6 libstdc++6 libpcap0.8 libarchive13; do
  grep -q "\b$package\b" <<< "$depends" || fail "Depends ($depends) does not name $package"
done
# The Dask front end's needs, not forced on who installs the decoder.
[ "$(dpkg-deb --field "$deb" Recommends)" = python3 ] || fail "Recommends is not python3"
[ "$(dpkg-deb --field "$deb" Suggests)" = python3-distributed ] || fail "Suggests is not python3-distributed"
! grep -q python <<< "$depends" || fail "Depends ($depends) names Python"
echo "check_deb: all checks passed"
