// COM errors as C++ exceptions: the status of a failed operation together
// with the error information the failing object left on the thread.
#pragma once

#include <exception>
#include <string>

#include "ComBase.h"
#include "ComPtr.h"
#include "ComText.h"
#include "TslExport.h"

// Error information: a description of what went wrong.
class IErrorInfo : public IUnknown {
public:
    virtual HRESULT GetDescription(BSTR *description) = 0;

protected:
    ~IErrorInfo() = default;
};

// Leaves info (may be null) as the calling thread's error information,
// replacing what was there. Always S_OK.
TSL_EXPORT HRESULT SetErrorInfo(IErrorInfo *info);
// Hands the calling thread's error information to the caller (one
// reference) and clears it. S_FALSE and null when there is none.
TSL_EXPORT HRESULT GetErrorInfo(IErrorInfo **info);

class TSL_EXPORT ComError : public std::exception {
public:
    // info, if any, is held for the life of the error.
    explicit ComError(HRESULT status, ComPtr<IErrorInfo> info = {});
    ~ComError() override;
    ComError(const ComError &) = default;
    ComError &operator=(const ComError &) = default;

    HRESULT Error() const { return status_; }
    IErrorInfo *ErrorInfo() const { return info_.Get(); }
    // The description of the error information; empty without one.
    std::u16string Description() const;
    const char *what() const noexcept override { return what_.c_str(); }

private:
    HRESULT status_;
    ComPtr<IErrorInfo> info_;
    std::string what_;
};

// Raises ComError with status and the error information the calling
// thread holds (taken from the thread).
[[noreturn]] TSL_EXPORT void ComIssueError(HRESULT status);

// Raises ComError for a failing status, as ComIssueError does.
inline void RaiseIfFailed(HRESULT status)
{
    if (FAILED(status)) {
        ComIssueError(status);
    }
}
