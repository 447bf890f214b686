// score_bench.cpp - throughput of the score over names from 1 KiB to 64 MiB, and of the line
// reader's search and sum in one pass.
#include "score.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <string>

namespace
{

std::string name_of(std::size_t size)
{
    std::string name(size, ' ');
    for (std::size_t i = 0; i < size; ++i)
        name[i] = static_cast<char>("Anna Lena \xE4\x1F~"[i % 13]);
    return name;
}

void character_sum_bench(benchmark::State &state)
{
    std::string name = name_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(character_sum(name, ""));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void compatibility_percent_bench(benchmark::State &state)
{
    std::string name = name_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(compatibility_percent(name, "x"));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The line reader's pass over one read: the search for the line feed and the sum together.
void line_end_and_values_bench(benchmark::State &state)
{
    std::string name = name_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::uint32_t total = 0;
        benchmark::DoNotOptimize(line_end_and_values(name, total));
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(character_sum_bench)->RangeMultiplier(8)->Range(1 << 10, 64 << 20);
BENCHMARK(compatibility_percent_bench)->RangeMultiplier(8)->Range(1 << 10, 64 << 20);
BENCHMARK(line_end_and_values_bench)->RangeMultiplier(8)->Range(1 << 10, 64 << 20);

} // namespace

BENCHMARK_MAIN();
