#!/usr/bin/env python3
"""Holds the source tree to its layout (docs/architecture.md).

Every folder of sources outside tests/ has a row below naming the folders
its files may include from, the ones its target links. It fails on an
#include "..." of a header from any other folder, a folder without a row,
a header name two folders share, a file outside the module's folders that
includes one of theirs (the SDK headers in host/ are there for hosts), and
a product folder of more than 20 sources. The build refuses most of these
too, since a target sees the headers of the targets it links only; this
says which rule a change broke, and keeps transitive links from hiding a
new edge.

    layout_check.py SOURCE_DIR
"""
import os
import pathlib
import re
import sys

MODULE_FOLDERS = {"module", "host", "ipv4", "reassembly", "attributes", "description", "logging"}
IPDECODE = "tools/ipdecode/"

ALLOWED = {
    # The module's own folders.
    "host": [],
    "attributes": ["host"],
    "description": ["host"],
    "reassembly": ["attributes", "host"],
    "ipv4": ["attributes", "host", "lib/bytes", "module", "reassembly"],
    "logging": ["platform/com"],
    "module": ["attributes", "description", "host", "ipv4", "logging", "platform", "platform/com", "reassembly"],
    # Stand-ins for the host's platform.
    "platform": [],
    "platform/com": ["host"],
    "platform/TslSharedMain": ["host"],
    "platform/TsdSharedCommon": ["host"],
    "cmake": [],
    # Our libraries.
    "lib/bytes": [],
    "lib/capture": ["lib/bytes"],
    "lib/datagrams": ["lib/bytes"],
    "lib/hostlib": ["host"],
    # ipdecode's rooms: cli -> run -> report, parallel, fields -> output -> analysis -> digest, support.
    IPDECODE + "support": ["host"],
    IPDECODE + "digest": ["host", "lib/hostlib"],
    IPDECODE + "analysis": [IPDECODE + "digest", IPDECODE + "support", "lib/bytes"],
    IPDECODE + "gre": [IPDECODE + "support", "lib/bytes"],
    IPDECODE + "output": [IPDECODE + r for r in ("analysis", "digest", "gre", "support")] +
                         ["lib/bytes", "lib/capture", "lib/hostlib"],
    IPDECODE + "report": [IPDECODE + r for r in ("report/gather", "output", "analysis", "digest", "support")] +
                         ["lib/bytes"],
    IPDECODE + "report/gather": [IPDECODE + r for r in ("analysis", "digest", "support")] + ["lib/bytes"],
    IPDECODE + "parallel": [IPDECODE + r for r in ("output", "support")] + ["lib/bytes", "lib/capture"],
    IPDECODE + "fields": [IPDECODE + r for r in ("output", "analysis", "digest", "gre", "support")] +
                         ["lib/capture", "lib/hostlib"],
    IPDECODE + "run": [IPDECODE + r for r in ("report", "report/gather", "parallel", "fields", "output", "analysis",
                                              "digest", "gre", "support")] +
                      ["host", "lib/bytes", "lib/capture", "lib/hostlib"],
    IPDECODE + "cli": [IPDECODE + r for r in ("run", "support")],
    # Programs beside the product: benchmarks, fuzzers, the example host.
    "bench": ["bench/support", "host", "lib/capture", "platform/TsdSharedCommon", IPDECODE + "analysis",
              IPDECODE + "cli"],
    "bench/peer": ["bench/support"],
    "bench/support": ["lib/bytes", "lib/capture", "lib/datagrams", "lib/hostlib"],
    "fuzz": ["fuzz/harness", "lib/capture", "lib/datagrams", "lib/hostlib"],
    "fuzz/harness": ["lib/bytes", "lib/capture", "lib/datagrams", "lib/hostlib",
                     IPDECODE + "cli", IPDECODE + "run", IPDECODE + "support"],
    "examples/minimal-host": ["lib/hostlib"],
}
# Programs and tests, not product: no limit on their size.
UNBOUNDED = ("bench", "fuzz", "examples", "tests")
MAX_SOURCES = 20

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def source_files(root):
    """Every .h and .cpp of the tree, build folders and hidden ones left out."""
    found = []
    for folder, subfolders, names in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders if not d.startswith(".") and
                               not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(names):
            if name.endswith((".h", ".cpp")):
                found.append(pathlib.Path(folder, name).relative_to(root))
    return found


def check(root):
    files = source_files(root)
    headers = {}
    for relative in files:
        if relative.suffix == ".h":
            headers.setdefault(relative.name, []).append(relative.parent.as_posix())
    problems = []
    for name, folders in sorted(headers.items()):
        product = [f for f in folders if not f.startswith("tests")]
        if len(product) > 1:
            problems.append(f"{name} is in {' and '.join(product)}: one name, one header")

    sizes = {}
    for relative in files:
        folder = relative.parent.as_posix()
        if folder.startswith("tests"):
            continue
        sizes[folder] = sizes.get(folder, 0) + 1
        if folder not in ALLOWED:
            problems.append(f"{relative}: folder {folder} has no row in tests/layout_check.py")
            continue
        for included in INCLUDE.findall((root / relative).read_text(errors="replace")):
            beside = os.path.normpath(os.path.join(relative.parent, included))
            if (root / beside).is_file():
                candidates = [pathlib.PurePath(beside).parent.as_posix()]
            else:
                candidates = headers.get(pathlib.PurePath(included).name, [])
            if not candidates or folder in candidates:
                continue  # a system header, or one of its own folder
            inside = [c for c in candidates if c in MODULE_FOLDERS and c != "host"]
            if folder not in MODULE_FOLDERS and inside:
                problems.append(f"{relative}: includes {included} from {inside[0]}, a folder of the module")
            elif not any(c in ALLOWED[folder] for c in candidates):
                problems.append(f"{relative}: includes {included} from {' or '.join(candidates)}, "
                                f"which {folder} does not link")

    for folder, count in sorted(sizes.items()):
        if not folder.startswith(UNBOUNDED) and count > MAX_SOURCES:
            problems.append(f"{folder} holds {count} sources, more than {MAX_SOURCES}: split it by what its files do")
    return problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    problems = check(pathlib.Path(sys.argv[1]))
    for problem in problems:
        print(f"layout_check: {problem}", file=sys.stderr)
    if problems:
        sys.exit(1)
    print("layout_check: every include follows the layout")


if __name__ == "__main__":
    main()
