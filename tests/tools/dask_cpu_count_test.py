#!/usr/bin/python3
"""The default number of local workers of tools/ipdecode-dask: one per CPU
of the process's affinity mask, fewer where a cgroup CPU quota allows
less (tools/ipdecode_dask/cpu_count.py), with the quotas read from a cgroup
file system laid out in a temporary folder. Needs no Dask.

  dask_cpu_count_test.py FRONT_END SOURCE_DIR
"""

import importlib.machinery
import importlib.util
import os
import sys
import tempfile

front_end, source = sys.argv[1:3]
sys.path.insert(0, os.path.join(source, "tools"))
from ipdecode_dask.cpu_count import cgroup_cpu_limit, quota_cpus, usable_cpus  # noqa: E402

failures = []


def expect(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: {got!r}, not {wanted!r}")


# The front end's own default, under two of this process's CPUs (the
# highest numbered, so that the mask is not simply the machine's first).
loader = importlib.machinery.SourceFileLoader("ipdecode_dask_front_end", front_end)
spec = importlib.util.spec_from_loader(loader.name, loader)
script = importlib.util.module_from_spec(spec)
loader.exec_module(script)
everything = os.sched_getaffinity(0)
two = set(sorted(everything)[-2:])
os.sched_setaffinity(0, two)
try:
    usable = usable_cpus()
    with tempfile.TemporaryDirectory() as folder:
        capture = os.path.join(source, "samples/frag-ping.pcap")
        workers = script.parse_arguments([capture, "--output-dir", folder]).workers
finally:
    os.sched_setaffinity(0, everything)
# A cgroup quota may allow fewer still.
if not 1 <= usable <= len(two):
    failures.append(f"{usable} usable CPUs under a mask of {len(two)}")
expect("the local cluster's default workers", workers, usable)

for quota, period, cpus in [("max", "100000", None), ("-1\n", "100000\n", None), ("100000", "100000", 1),
                            ("150000", "100000", 2), ("400000\n", "100000\n", 4), ("1000", "100000", 1),
                            ("0", "100000", 1), ("200000", "0", None), ("lots", "100000", None),
                            ("100000", "", None)]:
    expect(f"quota {quota!r} per {period!r}", quota_cpus(quota, period), cpus)

cases = [
    ("v2_own", {"user.slice/run.scope/cpu.max": "250000 100000\n"}, "0::/user.slice/run.scope\n", 3),
    ("v2_unlimited", {"user.slice/run.scope/cpu.max": "max 100000\n"}, "0::/user.slice/run.scope\n", None),
    ("v2_ancestor_limits", {"a/b/cpu.max": "max 100000\n", "a/cpu.max": "150000 100000\n",
                            "cpu.max": "800000 100000\n"}, "0::/a/b\n", 2),
    # In a container the own cgroup is the mount's root.
    ("v2_namespace_root", {"cpu.max": "50000 100000\n"}, "0::/\n", 1),
    ("v2_no_file", {}, "0::/a\n", None),
    ("v1_joint_mount", {"cpu,cpuacct/docker/x/cpu.cfs_quota_us": "200000\n",
                        "cpu,cpuacct/docker/x/cpu.cfs_period_us": "100000\n"},
     "12:pids:/docker/x\n4:cpu,cpuacct:/docker/x\n1:name=systemd:/docker/x\n", 2),
    ("v1_cpu_mount", {"cpu/job/cpu.cfs_quota_us": "-1\n", "cpu/job/cpu.cfs_period_us": "100000\n",
                      "cpu/cpu.cfs_quota_us": "300000\n", "cpu/cpu.cfs_period_us": "100000\n"},
     "3:cpu:/job\n2:cpuacct:/job\n", 3),
    # Only the cpu controller's hierarchy holds the quota that counts.
    ("v1_other_controller", {"cpuacct/job/cpu.cfs_quota_us": "100000\n",
                             "cpuacct/job/cpu.cfs_period_us": "100000\n"}, "2:cpuacct:/job\n", None),
    ("hybrid_takes_the_fewer", {"cpu/job/cpu.cfs_quota_us": "400000\n", "cpu/job/cpu.cfs_period_us": "100000\n",
                                "job/cpu.max": "200000 100000\n"}, "1:cpu:/job\n0::/job\n", 2),
    ("no_cgroup_line", {"cpu.max": "150000 100000\n"}, "garbage\n\nno colons\n", None),
]
for name, files, self_cgroup, cpus in cases:
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="ascii") as file:
                file.write(text)
        expect(name, cgroup_cpu_limit(root, self_cgroup), cpus)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
