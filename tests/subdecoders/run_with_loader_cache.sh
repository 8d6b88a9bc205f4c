#!/bin/sh
# Runs PROGRAM with LD_LIBRARY_PATH set to SEARCH_PATH in a private mount
# namespace whose loader cache names FIXTURE (a library whose soname is the
# PPP module's file name) in a folder of its own, as ldconfig would list a
# library installed in /usr/local/lib. Exits 77 where user namespaces are
# not available.
# Usage: run_with_loader_cache.sh FIXTURE SEARCH_PATH PROGRAM [ARG...]
set -eu
fixture=$1
search_path=$2
shift 2

if ! unshare --user --map-root-user --mount true 2>/dev/null; then
  echo "run_with_loader_cache: user and mount namespaces are not available here" >&2
  exit 77
fi
ldconfig=$(command -v ldconfig || echo /sbin/ldconfig)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$fixture" "$work/libppp_in_loader_cache.so"
ln -s libppp_in_loader_cache.so "$work/Tsp_RFC_1661_PPP.so"
echo "$work" >"$work/ld.so.conf"
# -X: the links of the system folders are not touched.
"$ldconfig" -X -C "$work/ld.so.cache" -f "$work/ld.so.conf"

unshare --user --map-root-user --mount sh -c 'mount --bind "$1" /etc/ld.so.cache && shift && exec "$@"' \
  sh "$work/ld.so.cache" env LD_LIBRARY_PATH="$search_path" TSP_LOADER_CACHE_NAMES_PPP=1 "$@"
