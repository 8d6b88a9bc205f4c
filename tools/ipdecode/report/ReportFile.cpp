#include "ReportFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tsp::ipdecode {

ReportFile::~ReportFile()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool ReportFile::Open(const std::string &path)
{
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        error_ = path + ": cannot write: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ReportFile::Write(const ReportInputs &inputs)
{
    return Write([&inputs](OutputBuffer &out) { PutReport(out, inputs); });
}

bool ReportFile::Write(const std::function<void(OutputBuffer &)> &fill)
{
    bool written = false;
    int error = 0;
    {
        OutputBuffer out(fd_);
        fill(out);
        written = out.Flush();
        error = errno;
    }
    const int closed = ::close(fd_);
    if (written && closed != 0) {
        error = errno;
    }
    fd_ = -1;
    if (!written || closed != 0) {
        error_ = path_ + ": cannot write: " + std::strerror(error);
        return false;
    }
    return true;
}

} // namespace tsp::ipdecode
