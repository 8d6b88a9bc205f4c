// Holds one reference to a COM interface and releases it at the end of
// its life.
#pragma once

#include <utility>

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr &other) : object_(other.object_)
    {
        if (object_ != nullptr) {
            object_->AddRef();
        }
    }
    ComPtr(ComPtr &&other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComPtr &operator=(ComPtr other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }

    // Takes over a reference the caller owns.
    static ComPtr Attach(T *object)
    {
        ComPtr held;
        held.object_ = object;
        return held;
    }
    // Hands the reference to the caller.
    T *Detach() { return std::exchange(object_, nullptr); }

    void Reset()
    {
        if (T *object = std::exchange(object_, nullptr); object != nullptr) {
            object->Release();
        }
    }
    // Releases what is held and offers the slot to an operation that
    // stores a new reference.
    T **Put()
    {
        Reset();
        return &object_;
    }
    // The same slot for operations that store untyped (QueryInterface).
    void **PutVoid() { return reinterpret_cast<void **>(Put()); }

    T *Get() const { return object_; }
    T *operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T *object_ = nullptr;
};
