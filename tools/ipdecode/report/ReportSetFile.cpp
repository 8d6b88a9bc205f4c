#include "ReportSetFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "ReportFile.h"
#include "ReportPage.h"
#include "ReportSet.h"

namespace tsp::ipdecode {

namespace {

// A data file of one capture is far smaller; past this it is not one.
constexpr std::uintmax_t kLargestDataFile = 256u << 20;

bool ReadWhole(const std::string &path, std::string &text, std::string &error)
{
    std::error_code code;
    const std::uintmax_t size = std::filesystem::file_size(path, code);
    if (!code && size > kLargestDataFile) {
        error = path + ": too large for report data (" + std::to_string(size) + " bytes)";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    std::ostringstream whole;
    whole << in.rdbuf();
    if (in.bad()) {
        error = path + ": cannot read: " + std::strerror(errno);
        return false;
    }
    text = std::move(whole).str();
    return true;
}

std::filesystem::path Absolute(const std::string &path)
{
    std::error_code code;
    std::filesystem::path absolute = std::filesystem::absolute(path, code);
    return code ? std::filesystem::path(path) : absolute.lexically_normal();
}

} // namespace

std::string PathFromFileTo(const std::string &from, const std::string &target)
{
    const std::filesystem::path relative = Absolute(target).lexically_relative(Absolute(from).parent_path());
    return relative.empty() ? Absolute(target).string() : relative.string();
}

bool WriteReportOfSet(const std::string &listPath, const std::string &pagePath, const std::string &dataPath,
                      std::string &error)
{
    std::ifstream listFile;
    if (listPath != "-") {
        listFile.open(listPath);
        if (!listFile) {
            error = listPath + ": cannot read: " + std::strerror(errno);
            return false;
        }
    }
    std::istream &list = listPath == "-" ? std::cin : listFile;
    const std::string listName = listPath == "-" ? "standard input" : listPath;
    ReportSet set;
    std::string line;
    std::size_t files = 0;
    while (std::getline(list, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        std::string text;
        if (!ReadWhole(line, text, error)) {
            return false;
        }
        std::optional<ReportSet> part = ReadReportData(text, line, error);
        if (!part) {
            return false;
        }
        // A page is recorded relative to its data file: held here as it is
        // from the working folder, until the files written name it.
        for (ReportCapture &capture : part->captures) {
            if (!capture.page.empty()) {
                capture.page = (Absolute(line).parent_path() / capture.page).lexically_normal().string();
            }
        }
        MergeReport(set, std::move(*part));
        ++files;
    }
    if (list.bad()) {
        error = listName + ": cannot read the list of report data files";
        return false;
    }
    if (files == 0) {
        error = listName + ": names no report data file";
        return false;
    }
    // Opened once every file is read, so that files already there are
    // left as they were when one of them is not report data.
    const auto write = [&set, &error](const std::string &path, auto fill) {
        if (path.empty()) {
            return true;
        }
        ReportSet named = set;
        for (ReportCapture &capture : named.captures) {
            if (!capture.page.empty()) {
                capture.page = PathFromFileTo(path, capture.page);
            }
        }
        ReportFile file;
        if (!file.Open(path) || !file.Write([&](OutputBuffer &out) { fill(out, named); })) {
            error = file.Error();
            return false;
        }
        return true;
    };
    // The data of one capture merged from its shards names the page
    // written beside it, as a capture's run does.
    const bool namesPage = set.captures.size() == 1 && set.captures.front().page.empty() && !pagePath.empty();
    if (namesPage) {
        set.captures.front().page = pagePath;
    }
    if (!write(dataPath, [](OutputBuffer &out, const ReportSet &named) { out.Put(ReportDataText(named)); })) {
        return false;
    }
    if (namesPage) {
        set.captures.front().page.clear();
    }
    return write(pagePath, [](OutputBuffer &out, const ReportSet &named) { PutReport(out, named); });
}

} // namespace tsp::ipdecode
