// The logger interface: messages with a level, a source text and a source
// number, written directly or line by line through a stream.
#pragma once

#include <cstdint>
#include <ostream>

class CTsuLogger {
public:
    virtual ~CTsuLogger() = default;

    // reserved is not used by the loggers of this module (the stream
    // passes 0). source may be null.
    virtual void LogWide(std::int32_t reserved, std::int32_t level, const wchar_t *message, const char *source,
                         std::int32_t sourceNumber) = 0;
    virtual void Log(std::int32_t reserved, std::int32_t level, const char *message, const char *source,
                     std::int32_t sourceNumber) = 0;
    // The output stream whose completed lines go out as messages of level,
    // from source (may be null) and sourceNumber.
    virtual std::ostream &Stream(std::int32_t level, const char *source, std::int32_t sourceNumber) = 0;
    virtual bool IsEnabled(std::int32_t level) const = 0;

protected:
    CTsuLogger() = default;
    CTsuLogger(const CTsuLogger &) = delete;
    CTsuLogger &operator=(const CTsuLogger &) = delete;
};
