// A counted interface reference that gives up its reference exactly once:
// on reset() or when the holder dies, whichever comes first; detach() hands
// it out instead, unreleased.
#pragma once

template <class T>
class ComRef {
public:
    constexpr ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { reset(); }

    // The out-argument for a call that hands over a new reference.
    T** put() {
        reset();
        return &ptr_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

    void reset() {
        if (T* p = ptr_) {
            ptr_ = nullptr;
            p->Release();
        }
    }

    // Lets go of the pointer without releasing it; the caller owns it now.
    T* detach() {
        T* p = ptr_;
        ptr_ = nullptr;
        return p;
    }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    T* ptr_ = nullptr;
};
