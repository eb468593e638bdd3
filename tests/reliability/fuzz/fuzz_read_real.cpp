// readRealParam against strtod in the "C" locale, on any text: the same
// float, or both zero.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "oracle.h"
#include "plugin/param_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // read up to its first NUL
    const float ours = readRealParam(text.c_str(), 7.5f);
    const float expected = oracle::readReal(text.c_str(), 7.5f);
    std::uint32_t a, b;
    std::memcpy(&a, &ours, sizeof a);
    std::memcpy(&b, &expected, sizeof b);
    if (a != b && !(ours == 0.0f && expected == 0.0f)) {
        std::fprintf(stderr, "readRealParam(\"%s\") = %a, the C library reads %a\n", text.c_str(),
                     static_cast<double>(ours), static_cast<double>(expected));
        std::abort();
    }
    return 0;
}
