// A fresh temporary folder holding a copy of the built IPv4 module, and
// the stand-in GRE and PPP modules a test places beside it. Loading the
// copy makes this folder the module's own folder.
#pragma once

#include <filesystem>
#include <string>

namespace tsp::test {

// The file names under which the IPv4 module looks for its sub-decoders.
inline constexpr const char *kGreFile = "Tsp_RFC_2784_GRE.so";
inline constexpr const char *kPppFile = "Tsp_RFC_1661_PPP.so";

// A new, empty temporary folder, removed with everything in it when the
// object goes.
class TemporaryFolder {
public:
    TemporaryFolder() : TemporaryFolder(std::string()) {}
    // Path() is innerFolder inside the new folder, created empty.
    explicit TemporaryFolder(const std::string &innerFolder);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    const std::filesystem::path &Path() const { return path_; }

    // Copies the stand-in module built as fixture (e.g. "gre_complete") to
    // fileName here. A file already there is replaced by a new file, as an
    // installer would, so the loader cannot mistake it for the old one.
    void Place(const std::string &fixture, const std::string &fileName) const;
    void Remove(const std::string &fileName) const;

private:
    std::filesystem::path root_;
    std::filesystem::path path_;
};

// A copy of the module in a lib/ folder of its own, with copies of the
// libraries it links, as in an installed tree: the module finds them
// through its run path, $ORIGIN.
class ModuleFolder : public TemporaryFolder {
public:
    ModuleFolder();

    // The copy of the IPv4 module to load.
    std::string ModuleCopy() const;
};

// Runs the rest of a scope in another working folder.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path &folder);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder &) = delete;
    WorkingFolder &operator=(const WorkingFolder &) = delete;

private:
    std::filesystem::path previous_;
};

} // namespace tsp::test
