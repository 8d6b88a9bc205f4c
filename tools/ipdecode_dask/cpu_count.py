"""How many CPUs this process can keep busy, as nproc counts them: those of
its affinity mask (taskset, a container's cpuset), fewer where a cgroup's
CPU quota lets it run on less at a time. The local cluster's default
number of workers; ipdecode's -j 0 counts the same way."""

import math
import os


def quota_cpus(quota, period):
    """The CPUs that quota microseconds of CPU time every period allow at
    once, rounded up, at least 1; None when unlimited ("max", or cgroup
    v1's -1) or when either is not a number."""
    try:
        quota, period = int(quota), int(period)
    except ValueError:
        return None
    if quota < 0 or period <= 0:
        return None
    return max(1, math.ceil(quota / period))


def _read(path):
    try:
        with open(path, encoding="ascii", errors="replace") as file:
            return file.read()
    except OSError:
        return None


def _folder_and_ancestors(root, path):
    """The folder and each of its ancestors up to the hierarchy's root,
    which a process in a container often sees as its own cgroup's."""
    relative = path.strip().rstrip("/")
    while True:
        yield root + relative
        if not relative:
            return
        relative = relative[:relative.rfind("/")] if "/" in relative else ""


def cgroup_cpu_limit(root, self_cgroup):
    """The fewest CPUs the quotas allow of the cgroups that self_cgroup (the
    text of /proc/self/cgroup) names and their ancestors, read from the
    cgroup file system mounted at root: cgroup v2's cpu.max, or v1's
    cpu.cfs_quota_us and cpu.cfs_period_us. None when none is set."""
    limits = []
    for line in self_cgroup.splitlines():
        fields = line.split(":", 2)
        if len(fields) != 3:
            continue
        _, controllers, path = fields
        if not controllers:
            for folder in _folder_and_ancestors(root, path):
                text = _read(os.path.join(folder, "cpu.max"))
                if text is not None and len(text.split()) == 2:
                    limits.append(quota_cpus(*text.split()))
        elif "cpu" in controllers.split(","):
            # Mounted under the controllers' names ("cpu,cpuacct"), with
            # "cpu" often a link to it, or under "cpu" alone.
            for mount in (controllers, "cpu"):
                for folder in _folder_and_ancestors(f"{root}/{mount}", path):
                    quota = _read(os.path.join(folder, "cpu.cfs_quota_us"))
                    period = _read(os.path.join(folder, "cpu.cfs_period_us"))
                    if quota is not None and period is not None:
                        limits.append(quota_cpus(quota, period))
    limits = [cpus for cpus in limits if cpus is not None]
    return min(limits) if limits else None


def usable_cpus():
    """At least 1."""
    try:
        cpus = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cpus = os.cpu_count() or 1
    limit = cgroup_cpu_limit("/sys/fs/cgroup", _read("/proc/self/cgroup") or "")
    return max(1, min(cpus, limit) if limit is not None else cpus)
