#include "CpuCount.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace tsp::ipdecode {

namespace {

struct CpuSetFree {
    void operator()(cpu_set_t *set) const { CPU_FREE(set); }
};

// A mask larger than the kernel's holds it; one too small is refused
// (EINVAL), and a machine may have more CPUs than a cpu_set_t's 1024.
constexpr std::size_t kFirstMaskCpus = 1024;
constexpr std::size_t kLargestMaskCpus = std::size_t{1} << 22;

std::string_view Trimmed(std::string_view text)
{
    const std::size_t begin = text.find_first_not_of(" \t\n");
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(" \t\n") + 1 - begin);
}

template <typename Number>
std::optional<Number> Parsed(std::string_view text)
{
    text = Trimmed(text);
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> ReadSmallFile(const std::string &path)
{
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The folder and each of its ancestors up to the hierarchy's root, which
// a process in a container often sees as its own cgroup's.
std::vector<std::string> FolderAndAncestors(const std::string &root, std::string_view path)
{
    std::vector<std::string> folders;
    std::string relative(Trimmed(path));
    while (!relative.empty() && relative.back() == '/') {
        relative.pop_back();
    }
    for (;;) {
        folders.push_back(root + relative);
        if (relative.empty()) {
            return folders;
        }
        const std::size_t slash = relative.rfind('/');
        relative.erase(slash == std::string::npos ? 0 : slash);
    }
}

void TakeFewer(std::optional<unsigned> &fewest, std::optional<unsigned> cpus)
{
    if (cpus && (!fewest || *cpus < *fewest)) {
        fewest = cpus;
    }
}

// cgroup v2: cpu.max holds "QUOTA PERIOD", QUOTA "max" when unlimited.
std::optional<unsigned> CpuMaxCpus(std::string_view text)
{
    text = Trimmed(text);
    const std::size_t gap = text.find(' ');
    if (gap == std::string_view::npos) {
        return std::nullopt;
    }
    return QuotaCpus(text.substr(0, gap), text.substr(gap + 1));
}

std::optional<unsigned> V1QuotaCpus(const std::string &folder)
{
    const std::optional<std::string> quota = ReadSmallFile(folder + "/cpu.cfs_quota_us");
    const std::optional<std::string> period = ReadSmallFile(folder + "/cpu.cfs_period_us");
    return quota && period ? QuotaCpus(*quota, *period) : std::nullopt;
}

} // namespace

std::optional<unsigned> AffinityCpus()
{
    for (std::size_t cpus = kFirstMaskCpus; cpus <= kLargestMaskCpus; cpus *= 2) {
        const std::unique_ptr<cpu_set_t, CpuSetFree> set(CPU_ALLOC(cpus));
        if (set == nullptr) {
            return std::nullopt;
        }
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set.get());
        if (sched_getaffinity(0, size, set.get()) == 0) {
            const int count = CPU_COUNT_S(size, set.get());
            return count > 0 ? std::optional<unsigned>(static_cast<unsigned>(count)) : std::nullopt;
        }
        if (errno != EINVAL) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<unsigned> QuotaCpus(std::string_view quota, std::string_view period)
{
    const std::optional<std::int64_t> microseconds = Parsed<std::int64_t>(quota);
    const std::optional<std::uint64_t> every = Parsed<std::uint64_t>(period);
    if (!microseconds || *microseconds < 0 || !every || *every == 0) {
        return std::nullopt;
    }
    const auto time = static_cast<std::uint64_t>(*microseconds);
    const std::uint64_t cpus = time / *every + (time % *every != 0 ? 1 : 0);
    return static_cast<unsigned>(std::clamp<std::uint64_t>(cpus, 1, UINT_MAX));
}

std::optional<unsigned> CgroupCpuLimit(const std::string &root, std::string_view selfCgroup)
{
    std::optional<unsigned> fewest;
    // Lines of "ID:CONTROLLERS:PATH"; cgroup v2's is "0::PATH".
    while (!selfCgroup.empty()) {
        const std::size_t end = std::min(selfCgroup.find('\n'), selfCgroup.size());
        const std::string_view line = selfCgroup.substr(0, end);
        selfCgroup.remove_prefix(std::min(end + 1, selfCgroup.size()));
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) {
            continue;
        }
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (controllers.empty()) {
            for (const std::string &folder : FolderAndAncestors(root, path)) {
                if (const std::optional<std::string> text = ReadSmallFile(folder + "/cpu.max")) {
                    TakeFewer(fewest, CpuMaxCpus(*text));
                }
            }
            continue;
        }
        bool cpu = false;
        for (std::string_view rest = controllers; !rest.empty();) {
            const std::size_t comma = std::min(rest.find(','), rest.size());
            cpu = cpu || rest.substr(0, comma) == "cpu";
            rest.remove_prefix(std::min(comma + 1, rest.size()));
        }
        if (!cpu) {
            continue;
        }
        // Mounted under the controllers' names ("cpu,cpuacct"), with "cpu"
        // often a link to it, or under "cpu" alone.
        for (const std::string &mount : {std::string(controllers), std::string("cpu")}) {
            for (const std::string &folder : FolderAndAncestors(root + "/" + mount, path)) {
                TakeFewer(fewest, V1QuotaCpus(folder));
            }
        }
    }
    return fewest;
}

unsigned UsableCpus()
{
    std::optional<unsigned> cpus = AffinityCpus();
    if (!cpus) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        cpus = online > 0 ? static_cast<unsigned>(std::min<long>(online, UINT_MAX)) : 1;
    }
    if (const std::optional<std::string> cgroup = ReadSmallFile("/proc/self/cgroup")) {
        TakeFewer(cpus, CgroupCpuLimit("/sys/fs/cgroup", *cgroup));
    }
    return std::max(1u, *cpus);
}

} // namespace tsp::ipdecode
