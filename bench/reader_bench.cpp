// Time per call of the parameter readers on typical texts and on long ones.
#include <benchmark/benchmark.h>

#include <string>

#include "text/param_text.h"

namespace {

const std::string kTexts[] = {
    "0", "1", "0.05", "2.5", "-12.75e-3",
    // A float's exact decimal value near a rounding tie: 40 significant digits.
    "1.000000059604644775390625000000000000001",
    // 800 significant digits, and a megabyte whose exponent cancels its digits.
    "0." + std::string(799, '3') + "7",
    "1" + std::string(1048576, '0') + "e-1048576",
};

void readReal(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(readRealParam(text.c_str(), 1.0f));
    state.SetBytesProcessed(static_cast<long long>(state.iterations() * text.size()));
}

void readInt(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(readIntParam(text.c_str(), 0));
}

std::string label(const std::string& text) {
    return text.size() <= 40 ? text : std::to_string(text.size()) + " characters";
}

}  // namespace

int main(int argc, char** argv) {
    for (const std::string& text : kTexts)
        benchmark::RegisterBenchmark(("readRealParam/" + label(text)).c_str(), readReal, text);
    for (const std::string& text : {std::string("0"), std::string("12"), std::string("-2147483649"),
                                    std::string(1048576, '0') + "7"})
        benchmark::RegisterBenchmark(("readIntParam/" + label(text)).c_str(), readInt, text);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
