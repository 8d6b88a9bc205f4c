// The report's file: opened before the capture is read, so that a path
// that cannot be written fails at once, and written whole at the end.
#pragma once

#include <functional>
#include <string>

#include "ReportPage.h"

namespace tsp::ipdecode {

class ReportFile {
public:
    ReportFile() = default;
    ~ReportFile();
    ReportFile(const ReportFile &) = delete;
    ReportFile &operator=(const ReportFile &) = delete;

    // On failure Error() is one line naming the file and the cause.
    bool Open(const std::string &path);
    bool IsOpen() const { return fd_ >= 0; }
    // Writes the page and closes the file; false when it could not be
    // written whole.
    bool Write(const ReportInputs &inputs);
    bool Write(const std::function<void(OutputBuffer &)> &fill);
    const std::string &Error() const { return error_; }

private:
    int fd_ = -1;
    std::string path_;
    std::string error_;
};

} // namespace tsp::ipdecode
