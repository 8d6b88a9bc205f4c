// What keeps exceptions inside the module. The host calls the exports and
// the decoder's methods across a C-style boundary, and may not be C++ at
// all: nothing thrown in here may leave through them.
#pragma once

#include <new>
#include <utility>

#include "ComError.h"
#include "TslStatus.h"

// Runs operation and gives its status; E_OUTOFMEMORY when it could not get
// memory (as when no decoder object can be made), the status of a COM
// error, E_FAIL for anything else thrown.
template <typename Operation>
HRESULT WithinModule(Operation &&operation) noexcept
{
    try {
        return std::forward<Operation>(operation)();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (const ComError &error) {
        return FAILED(error.Error()) ? error.Error() : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}
