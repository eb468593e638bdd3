// A counted interface reference, released exactly once: on reset(), on
// assignment, or when the holder dies. A copy takes a reference of its own
// (AddRef); a move hands the one reference over. attach() takes over a
// reference the caller holds; detach() hands it out again, unreleased.
#pragma once

template <class T>
class ComRef {
public:
    constexpr ComRef() = default;
    ComRef(const ComRef& other) : ptr_(other.ptr_) {
        if (ptr_) ptr_->AddRef();
    }
    ComRef(ComRef&& other) noexcept : ptr_(other.detach()) {}
    ComRef& operator=(const ComRef& other) {
        if (other.ptr_) other.ptr_->AddRef();
        attach(other.ptr_);
        return *this;
    }
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) attach(other.detach());
        return *this;
    }
    ~ComRef() { reset(); }

    // A reference of its own to p (AddRef), or none for null.
    static ComRef copyOf(T* p) {
        ComRef ref;
        if (p) p->AddRef();
        ref.ptr_ = p;
        return ref;
    }

    // The out-argument for a call that hands over a new reference.
    T** put() {
        reset();
        return &ptr_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

    // Holds p, whose reference the caller gives up, releasing the one held.
    void attach(T* p) {
        T* old = ptr_;
        ptr_ = p;
        if (old) old->Release();
    }

    void reset() { attach(nullptr); }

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
