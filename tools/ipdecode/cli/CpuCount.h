// How many CPUs this process can keep busy, as nproc counts them: those of
// its affinity mask (taskset, a container's cpuset), fewer where a cgroup's
// CPU quota lets it run on less at a time. What `-j 0` starts a worker for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tsp::ipdecode {

// At least 1.
unsigned UsableCpus();

// The pieces, apart for the tests.

// The CPUs of this process's affinity mask; none when it cannot be read.
std::optional<unsigned> AffinityCpus();

// The CPUs that quota microseconds of CPU time every period allow at once,
// rounded up, at least 1; none when unlimited ("max", or cgroup v1's -1)
// or when either is not a number.
std::optional<unsigned> QuotaCpus(std::string_view quota, std::string_view period);

// The fewest CPUs the quotas allow of the cgroups that selfCgroup (the
// text of /proc/self/cgroup) names and their ancestors, read from the
// cgroup file system mounted at root: cgroup v2's cpu.max, or v1's
// cpu.cfs_quota_us and cpu.cfs_period_us. None when none is set.
std::optional<unsigned> CgroupCpuLimit(const std::string &root, std::string_view selfCgroup);

} // namespace tsp::ipdecode
