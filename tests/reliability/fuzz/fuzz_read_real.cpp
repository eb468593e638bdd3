// readRealParam against strtod in the "C" locale, on any text: the same
// float, or both zero.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/reliability/fuzz/exact_text.h"
#include "tests/reliability/fuzz/oracle.h"
#include "text/param_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ExactText text(data, size);  // up to its first NUL
    const float ours = readRealParam(text.c_str(), 7.5f);
    const float expected = oracle::readReal(text.c_str(), 7.5f);
    if (!oracle::sameReal(ours, expected)) {
        std::fprintf(stderr, "readRealParam(\"%s\") = %a, the C library reads %a\n", text.c_str(),
                     static_cast<double>(ours), static_cast<double>(expected));
        std::abort();
    }
    return 0;
}
