// Reference counting and QueryInterface for the COM objects of the tests.
#pragma once

#include <cstdint>

#include "ComBase.h"

// Base of a test object offering the interfaces listed. The derived class
// names, in Find, the interface pointer for each identifier it answers.
template <class... Interfaces>
class TestComObject : public Interfaces... {
public:
    HRESULT QueryInterface(REFIID iid, void **object) override
    {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = Find(iid);
        if (*object == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++references_; }
    std::uint32_t Release() override
    {
        const std::uint32_t left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

protected:
    TestComObject() = default;
    virtual ~TestComObject() = default;
    virtual void *Find(REFIID iid) = 0;

private:
    std::uint32_t references_ = 1;
};
