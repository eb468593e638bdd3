// readIntParam against strtoll in the "C" locale, on any text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "exact_text.h"
#include "oracle.h"
#include "text/param_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ExactText text(data, size);  // up to its first NUL
    const std::int32_t ours = readIntParam(text.c_str(), 77);
    const std::int32_t expected = oracle::readInt(text.c_str(), 77);
    if (ours != expected) {
        std::fprintf(stderr, "readIntParam(\"%s\") = %d, the C library reads %d\n", text.c_str(), ours, expected);
        std::abort();
    }
    return 0;
}
