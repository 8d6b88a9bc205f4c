/*
 * Answers the loader calls from a table in memory, so no real library is opened. Tests fill the
 * table and read the records through the namespace's functions, and the three global loader
 * functions work on the same static state. That state lasts as long as the program, so what one
 * test leaves behind is seen by the next unless Reset runs between them.
 */
#include "FakeDynamicLibrary.h"

#include <memory>

#include "DynamicLibrary.h"

namespace tsp::test::fakeloading {

namespace {

struct FakeLibrary {
    std::string fileName;
    std::map<std::string, void *> entries;
};

struct State {
    std::map<std::string, std::map<std::string, void *>> available;
    // Held by pointer so that a handle, which is the address of the FakeLibrary, stays the same
    // when the vector grows or an earlier element is erased.
    std::vector<std::unique_ptr<FakeLibrary>> handedOut;
    std::vector<std::string> loadAttempts;
    std::vector<std::string> releases;
};

State &TheState()
{
    static State state;
    return state;
}

} // namespace

void Provide(const std::string &fileName, std::map<std::string, void *> entries)
{
    TheState().available[fileName] = std::move(entries);
}

void Withdraw(const std::string &fileName) { TheState().available.erase(fileName); }
const std::vector<std::string> &LoadAttempts() { return TheState().loadAttempts; }
const std::vector<std::string> &Releases() { return TheState().releases; }
int HandlesHeld() { return static_cast<int>(TheState().handedOut.size()); }
// Also destroys the libraries still handed out, so handles from before must not be used
// afterwards.
void Reset() { TheState() = State{}; }

} // namespace tsp::test::fakeloading

using tsp::test::fakeloading::FakeLibrary;

LibraryHandle LoadLibraryByName(const std::string &fileName)
{
    auto &state = tsp::test::fakeloading::TheState();
    state.loadAttempts.push_back(fileName);
    const auto found = state.available.find(fileName);
    if (found == state.available.end()) {
        return nullptr;
    }
    // The entries are copied, which is why a later Provide or Withdraw of the same name does not
    // change this handle. Loading one name twice gives two handles, each needing its own release.
    state.handedOut.push_back(std::make_unique<FakeLibrary>(FakeLibrary{fileName, found->second}));
    return state.handedOut.back().get();
}

void *LookUpEntry(LibraryHandle library, const char *entryName)
{
    // The handle must still be held, since it is dereferenced without a search in handedOut.
    const auto &entries = static_cast<FakeLibrary *>(library)->entries;
    const auto found = entries.find(entryName);
    return found != entries.end() ? found->second : nullptr;
}

void ReleaseLibrary(LibraryHandle library)
{
    auto &state = tsp::test::fakeloading::TheState();
    for (auto it = state.handedOut.begin(); it != state.handedOut.end(); ++it) {
        if (it->get() == library) {
            state.releases.push_back((*it)->fileName);
            state.handedOut.erase(it);
            return;
        }
    }
    // A handle that was never given out, or is released twice.
    state.releases.push_back("<unknown handle>");
}
