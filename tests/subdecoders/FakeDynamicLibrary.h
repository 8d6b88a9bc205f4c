// A stand-in for the platform's run-time library loading, linked in its
// place: the libraries that exist and their entries are what the test
// declares, and every load attempt and release is recorded.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tsp::test::fakeloading {

// Makes fileName loadable with these entries (name to address).
void Provide(const std::string &fileName, std::map<std::string, void *> entries);
// fileName no longer loads; a handle already given out stays valid.
void Withdraw(const std::string &fileName);
// Every file name asked for, in order.
const std::vector<std::string> &LoadAttempts();
// The file name of every handle released, in order.
const std::vector<std::string> &Releases();
// Handles given out and not released.
int HandlesHeld();
void Reset();

} // namespace tsp::test::fakeloading
