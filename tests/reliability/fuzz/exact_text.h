// A fuzz input as a NUL-terminated text in a heap block of exactly its size,
// so that AddressSanitizer reports any read past the terminating NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

class ExactText {
public:
    ExactText(const void* data, std::size_t size)
        : size_(strnlen(static_cast<const char*>(data), size)), text_(new char[size_ + 1]) {
        std::memcpy(text_.get(), data, size_);
        text_[size_] = '\0';
    }
    const char* c_str() const { return text_.get(); }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> text_;
};
