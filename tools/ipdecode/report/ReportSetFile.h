// The report of a set of captures from their report data files: the list
// of files read one at a time and merged as they come, so that memory
// stays that of one file and the merged set whatever the count.
#pragma once

#include <string>

namespace tsp::ipdecode {

// target as a path relative to the folder of the file from (both as given
// on the command line, relative to the working folder or absolute).
std::string PathFromFileTo(const std::string &from, const std::string &target);

// Reads the data files listed in listPath (one path a line; "-": standard
// input) and writes the page of their set to pagePath and the data of the
// set to dataPath (each when not empty). False with error naming the file
// at fault.
bool WriteReportOfSet(const std::string &listPath, const std::string &pagePath, const std::string &dataPath,
                      std::string &error);

} // namespace tsp::ipdecode
