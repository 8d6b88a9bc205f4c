#include "OutputFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <utility>

namespace tsp::ipdecode {

namespace {

// Which file an output names: one that exists by its device and inode
// (so that links and other spellings of it meet), one still to be made by
// the resolved folder it will be made in and its name there.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string madeAs;

    bool operator==(const FileIdentity &) const = default;
};

// "a/b" is "b" in folder "a", "b" is "b" in ".".
std::pair<std::string, std::string> FolderAndName(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// Where a symbolic link points, as a path from where the link is.
std::optional<std::string> LinkTarget(const std::string &link)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) {
        return std::nullopt;
    }
    std::string path(target, static_cast<std::size_t>(length));
    return path.front() == '/' ? path : FolderAndName(link).first + "/" + path;
}

// Nothing for an output that meets no other: a device, which takes what
// it is given as it comes (/dev/null, a terminal), or a file that cannot
// be made, whose opening says why.
std::optional<FileIdentity> IdentityOf(const std::string &path)
{
    struct stat file {};
    const bool exists = path == "-" ? fstat(STDOUT_FILENO, &file) == 0 : stat(path.c_str(), &file) == 0;
    if (exists) {
        if (S_ISCHR(file.st_mode)) {
            return std::nullopt;
        }
        return FileIdentity{true, file.st_dev, file.st_ino, {}};
    }
    if (path == "-") {
        return std::nullopt;
    }
    // Opening a dangling symbolic link makes the file it names.
    std::string made = path;
    constexpr int kLinksFollowed = 40;  // as the system follows them
    for (int links = 0; links < kLinksFollowed; ++links) {
        struct stat link {};
        if (lstat(made.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            break;
        }
        const std::optional<std::string> target = LinkTarget(made);
        if (!target) {
            return std::nullopt;
        }
        made = *target;
    }
    const auto [folder, name] = FolderAndName(made);
    char resolved[PATH_MAX];
    if (name.empty() || name == "." || name == ".." || realpath(folder.c_str(), resolved) == nullptr) {
        return std::nullopt;
    }
    return FileIdentity{false, 0, 0, std::string(resolved) + "/" + name};
}

} // namespace

std::string Described(const NamedOutput &output)
{
    if (output.option.empty()) {
        return "standard output";
    }
    return output.option + " " + (output.path == "-" ? std::string("- (standard output)") : output.path);
}

std::vector<NamedOutput> OutputsOf(const Options &options)
{
    std::vector<NamedOutput> outputs;
    if (!options.writeShown.empty()) {
        outputs.push_back({"-w", options.writeShown});
    }
    if (!options.writeReassembled.empty()) {
        outputs.push_back({"--write-reassembled", options.writeReassembled});
    }
    if (!options.report.empty()) {
        // The report's "-" is a file of that name, not standard output.
        outputs.push_back({"--report", options.report == "-" ? "./-" : options.report});
    }
    if (!options.reportData.empty()) {
        outputs.push_back({"--report-data", options.reportData == "-" ? "./-" : options.reportData});
    }
    if (!options.expertData.empty()) {
        outputs.push_back({"--expert-data", options.expertData == "-" ? "./-" : options.expertData});
    }
    if (!options.quiet || options.stats) {
        outputs.push_back({"", "-"});
    }
    return outputs;
}

std::optional<std::string> SharedOutputFile(const std::vector<NamedOutput> &outputs)
{
    std::vector<std::optional<FileIdentity>> identities;
    for (const NamedOutput &output : outputs) {
        identities.push_back(IdentityOf(output.path));
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            if (identities[i] && identities[i] == identities[j]) {
                return Described(outputs[i]) + " and " + Described(outputs[j]) +
                       " are the same file; each would spoil the other";
            }
        }
    }
    return std::nullopt;
}

} // namespace tsp::ipdecode
