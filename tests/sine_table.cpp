// sine_table.cpp - prints the percentage the program shows for a run of character sums.
//
//   sine_table START STEP COUNT          one line "sum percentage" for each sum
//   sine_table --digest START STEP COUNT one line "first-sum hash" for each 2^20 sums
//
// Built for Linux and for Windows, so that the two outputs can be compared.
#include "report.h"
#include "score.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

std::string shown(std::int64_t sum)
{
    return format_percent(percent_of_sum(static_cast<std::int32_t>(sum)));
}

} // namespace

int main(int argc, char **argv)
{
    bool digest = argc > 1 && std::strcmp(argv[1], "--digest") == 0;
    if (argc != 4 + digest) {
        std::fputs("usage: sine_table [--digest] START STEP COUNT\n", stderr);
        return 2;
    }
    std::int64_t sum = std::strtoll(argv[1 + digest], nullptr, 10);
    std::int64_t step = std::strtoll(argv[2 + digest], nullptr, 10);
    std::int64_t count = std::strtoll(argv[3 + digest], nullptr, 10);
    constexpr std::int64_t block = 1 << 20;
    constexpr std::uint64_t fnv_basis = 0xcbf29ce484222325u;
    std::uint64_t hash = fnv_basis;
    std::int64_t block_start = sum;
    for (std::int64_t i = 0; i < count; ++i, sum += step) {
        std::string text = shown(sum);
        if (!digest) {
            std::printf("%lld %s\n", static_cast<long long>(sum), text.c_str());
            continue;
        }
        for (char c : text + '\n') // FNV-1a
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
        if ((i + 1) % block == 0 || i + 1 == count) {
            std::printf("%lld %016llx\n", static_cast<long long>(block_start),
                        static_cast<unsigned long long>(hash));
            hash = fnv_basis;
            block_start = sum + step;
        }
    }
    return 0;
}
