#include "ComError.h"

#include <cstdio>

namespace {

thread_local ComPtr<IErrorInfo> threadErrorInfo;

std::string WhatOf(HRESULT status)
{
    char text[32];
    std::snprintf(text, sizeof text, "COM error 0x%08X", static_cast<unsigned>(status));
    return text;
}

} // namespace

HRESULT SetErrorInfo(IErrorInfo *info)
{
    if (info != nullptr) {
        info->AddRef();
    }
    threadErrorInfo = ComPtr<IErrorInfo>::Attach(info);
    return S_OK;
}

HRESULT GetErrorInfo(IErrorInfo **info)
{
    if (info == nullptr) {
        return E_POINTER;
    }
    *info = threadErrorInfo.Detach();
    return *info != nullptr ? S_OK : S_FALSE;
}

ComError::ComError(HRESULT status, ComPtr<IErrorInfo> info)
    : status_(status), info_(std::move(info)), what_(WhatOf(status))
{
}

// Defined here so that the type's identity lives in this library only.
ComError::~ComError() = default;

std::u16string ComError::Description() const
{
    if (!info_) {
        return {};
    }
    BSTR description = nullptr;
    if (FAILED(info_->GetDescription(&description))) {
        return {};
    }
    const ComBstr held(description);
    return std::u16string(held.Get() != nullptr ? held.Get() : u"", held.Length());
}

void ComIssueError(HRESULT status)
{
    IErrorInfo *info = nullptr;
    GetErrorInfo(&info);
    throw ComError(status, ComPtr<IErrorInfo>::Attach(info));
}
