// readIntParam against strtoll in the "C" locale: on any text, and on
// numbers built at the edges where the reader saturates (2^31 either side,
// and where 64 bits wrap), with blanks, signs, leading zeros and whatever
// follows them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/reliability/fuzz/exact_text.h"
#include "tests/reliability/fuzz/oracle.h"
#include "text/param_text.h"

namespace {

std::string edgeNumber(FuzzedDataProvider& in) {
    const std::uint64_t kEdges[] = {0,
                                           std::uint64_t{1} << 31,
                                           std::uint64_t{1} << 32,
                                           std::uint64_t{1} << 63,
                                           UINT64_MAX - 3,
                                           1000000000,
                                           10000000000,
                                           in.ConsumeIntegral<std::uint64_t>()};
    std::string text(in.ConsumeIntegralInRange(0, 2), ' ');
    text += std::string("\0+-", 3)[in.ConsumeIntegralInRange(0, 2)];
    if (text.back() == '\0') text.pop_back();
    text.append(in.ConsumeBool() ? in.ConsumeIntegralInRange(1, 30) : 0, '0');
    const std::uint64_t edge = in.PickValueInArray(kEdges);
    text += std::to_string(edge + static_cast<std::uint64_t>(in.ConsumeIntegralInRange(-3, 3)));
    if (in.ConsumeBool()) text.append(in.ConsumeIntegralInRange(1, 3), static_cast<char>('0' + in.ConsumeIntegralInRange(0, 9)));
    return text + in.ConsumeRandomLengthString(4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string built = in.ConsumeBool() ? edgeNumber(in) : in.ConsumeRemainingBytesAsString();
    const ExactText text(built.data(), built.size());  // up to its first NUL
    const std::int32_t ours = readIntParam(text.c_str(), 77);
    const std::int32_t expected = oracle::readInt(text.c_str(), 77);
    if (ours != expected) {
        std::fprintf(stderr, "readIntParam(\"%s\") = %d, the C library reads %d\n", text.c_str(), ours, expected);
        std::abort();
    }
    return 0;
}
