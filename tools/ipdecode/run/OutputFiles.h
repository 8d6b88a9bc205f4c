// The files a run writes, checked before any is opened: two outputs that
// are one file would each spoil the other.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Options.h"

namespace tsp::ipdecode {

// One output of a run: the option that asks for it (empty for the text on
// standard output) and its path ("-": standard output).
struct NamedOutput {
    std::string option;
    std::string path;
};

// What options write: -w, --write-reassembled, --report, and standard
// output when text goes there.
std::vector<NamedOutput> OutputsOf(const Options &options);

// How messages name an output: "-w X", "-w - (standard output)", or
// "standard output" for the text.
std::string Described(const NamedOutput &output);

// The first two of outputs that are the same file, said as a message;
// nothing when every one is a file of its own.
std::optional<std::string> SharedOutputFile(const std::vector<NamedOutput> &outputs);

} // namespace tsp::ipdecode
