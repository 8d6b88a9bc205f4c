// The CPUs a run may use: its affinity mask, and the cgroup CPU quotas
// read from a cgroup file system laid out in a temporary folder.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "CpuCount.h"

namespace {

using tsp::ipdecode::AffinityCpus;
using tsp::ipdecode::CgroupCpuLimit;
using tsp::ipdecode::QuotaCpus;
using tsp::ipdecode::UsableCpus;

TEST(CpuCount, AffinityMaskIsCountedNotTheMachinesCpus)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    ASSERT_EQ(AffinityCpus(), static_cast<unsigned>(CPU_COUNT(&all)));
    // Two of this thread's CPUs (one where it has only one), the highest
    // numbered, so that the mask is not simply the machine's first CPUs.
    cpu_set_t some;
    CPU_ZERO(&some);
    int kept = 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && kept < 2; --cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &some);
            ++kept;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    const std::optional<unsigned> affinity = AffinityCpus();
    const unsigned usable = UsableCpus();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(affinity, static_cast<unsigned>(kept));
    // A cgroup quota may allow fewer still.
    EXPECT_GE(usable, 1u);
    EXPECT_LE(usable, static_cast<unsigned>(kept));
}

struct QuotaCase {
    const char *quota;
    const char *period;
    std::optional<unsigned> cpus;
};

TEST(CpuCount, QuotaIsRoundedUpToWholeCpus)
{
    const QuotaCase cases[] = {
        {"max", "100000", std::nullopt},       // cgroup v2, unlimited
        {"-1\n", "100000\n", std::nullopt},    // cgroup v1, unlimited
        {"100000", "100000", 1u},
        {"150000", "100000", 2u},
        {"400000\n", "100000\n", 4u},
        {"1000", "100000", 1u},                // a hundredth of a CPU still runs one worker
        {"0", "100000", 1u},
        {"200000", "0", std::nullopt},
        {"lots", "100000", std::nullopt},
        {"100000", "", std::nullopt},
        {"100000 50000", "100000", std::nullopt},
    };
    for (const QuotaCase &c : cases) {
        EXPECT_EQ(QuotaCpus(c.quota, c.period), c.cpus) << "'" << c.quota << "' per '" << c.period << "'";
    }
}

// A cgroup file system under a folder of this test's own.
class CgroupFolder {
public:
    CgroupFolder()
        : root_(::testing::TempDir() + "ipdecode-cgroup-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())
    {
        std::filesystem::remove_all(root_);
    }
    ~CgroupFolder() { std::filesystem::remove_all(root_); }
    CgroupFolder(const CgroupFolder &) = delete;
    CgroupFolder &operator=(const CgroupFolder &) = delete;

    void Write(const std::string &path, const std::string &text) const
    {
        const std::filesystem::path file = root_ + path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    const std::string &Root() const { return root_; }

private:
    std::string root_;
};

struct CgroupCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> files;
    const char *selfCgroup;  // as /proc/self/cgroup reads
    std::optional<unsigned> cpus;
};

TEST(CpuCount, CgroupQuotaIsTheFewestOfTheCgroupAndItsAncestors)
{
    const CgroupCase cases[] = {
        {"v2_own", {{"/user.slice/run.scope/cpu.max", "250000 100000\n"}}, "0::/user.slice/run.scope\n", 3u},
        {"v2_unlimited", {{"/user.slice/run.scope/cpu.max", "max 100000\n"}}, "0::/user.slice/run.scope\n",
         std::nullopt},
        {"v2_ancestor_limits",
         {{"/a/b/cpu.max", "max 100000\n"}, {"/a/cpu.max", "150000 100000\n"}, {"/cpu.max", "800000 100000\n"}},
         "0::/a/b\n", 2u},
        // In a container the own cgroup is the mount's root.
        {"v2_namespace_root", {{"/cpu.max", "50000 100000\n"}}, "0::/\n", 1u},
        {"v2_no_file", {}, "0::/a\n", std::nullopt},
        {"v1_joint_mount",
         {{"/cpu,cpuacct/docker/x/cpu.cfs_quota_us", "200000\n"}, {"/cpu,cpuacct/docker/x/cpu.cfs_period_us", "100000\n"}},
         "12:pids:/docker/x\n4:cpu,cpuacct:/docker/x\n1:name=systemd:/docker/x\n", 2u},
        {"v1_cpu_mount",
         {{"/cpu/job/cpu.cfs_quota_us", "-1\n"}, {"/cpu/job/cpu.cfs_period_us", "100000\n"},
          {"/cpu/cpu.cfs_quota_us", "300000\n"}, {"/cpu/cpu.cfs_period_us", "100000\n"}},
         "3:cpu:/job\n2:cpuacct:/job\n", 3u},
        // Only the cpu controller's hierarchy holds the quota that counts.
        {"v1_other_controller",
         {{"/cpuacct/job/cpu.cfs_quota_us", "100000\n"}, {"/cpuacct/job/cpu.cfs_period_us", "100000\n"}},
         "2:cpuacct:/job\n", std::nullopt},
        {"hybrid_takes_the_fewer",
         {{"/cpu/job/cpu.cfs_quota_us", "400000\n"}, {"/cpu/job/cpu.cfs_period_us", "100000\n"},
          {"/job/cpu.max", "200000 100000\n"}},
         "1:cpu:/job\n0::/job\n", 2u},
        {"no_cgroup_line", {{"/cpu.max", "150000 100000\n"}}, "garbage\n\nno colons\n", std::nullopt},
    };
    for (const CgroupCase &c : cases) {
        const CgroupFolder cgroups;
        for (const auto &[path, text] : c.files) {
            cgroups.Write(path, text);
        }
        EXPECT_EQ(CgroupCpuLimit(cgroups.Root(), c.selfCgroup), c.cpus) << c.name;
    }
}

} // namespace
