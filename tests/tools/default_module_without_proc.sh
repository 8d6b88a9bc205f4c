#!/bin/sh
# ipdecode with no /proc (an empty folder mounted over it in a private
# mount namespace), started by an absolute and by a relative path from a
# working folder whose ../lib/ARCH/tsp-ipv4 holds a planted module: the
# default module must still be the one beside the program, never the
# planted one.
# Exits 77 where user namespaces are not available.
# Usage: default_module_without_proc.sh IPDECODE PLANTED_MODULE CAPTURE
# (run by the end-to-end tests)
set -eu
ipdecode=$1
planted=$2
capture=$3

if ! unshare --user --map-root-user --mount true 2>/dev/null; then
  echo "default_module_without_proc: user and mount namespaces are not available here" >&2
  exit 77
fi

# The module's place from the prefix, as the program names it.
module=$("$ipdecode" --version | sed -n 's|^module: .*/bin/\.\./||p')
[ -n "$module" ] || { echo "default_module_without_proc: ipdecode --version names no module" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/here" "$work/$(dirname "$module")"
cp "$planted" "$work/$module"
relative=$(realpath --relative-to="$work/here" "$ipdecode")

# A sanitizer build reads its options from /proc/self/environ only, and
# its leak checker needs the rest of /proc: the empty /proc gets that one
# file, turning the leak checker off (leaks are checked in every other
# run). There is still no /proc/self/exe.
without_proc='mount -t tmpfs none /proc && mkdir /proc/self &&
  printf "ASAN_OPTIONS=detect_leaks=0\0" >/proc/self/environ && exec "$@"'

# The loader expands the program's run path, relative to $ORIGIN, through
# /proc as well; without it the program's own libraries, in the module's
# folder and the one above, come by LD_LIBRARY_PATH. The module is still
# chosen by ipdecode alone.
private=$(cd "$(dirname "$ipdecode")/../$(dirname "$module")" && pwd)
libraries=$(dirname "$private"):$private

failed=0
for program in "$ipdecode" "$relative"; do
  if output=$(cd "$work/here" && LD_LIBRARY_PATH=$libraries unshare --user --map-root-user --mount \
      sh -c "$without_proc" sh "$program" -q --stats "$capture" 2>&1); then
    echo "started as $program: ok"
  else
    echo "started as $program: failed: $output" >&2
    failed=1
  fi
done
exit $failed
