// line_memory_test.cpp - a line's memory keeps its bytes as it grows.
#include "linux/line_memory.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <vector>

namespace
{

// The byte a line holds at `at`, so that a byte moved to the wrong place shows.
char byte_at(std::size_t at)
{
    return static_cast<char>('a' + at % 23 + at / 4096 % 3);
}

// The sizes a line needs one after another; each time all it held before is
// kept and the rest filled.
struct growth_case {
    const char *label;
    std::vector<std::size_t> needs;
};

constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;

const growth_case growth_cases[] = {
    {"a short line, once", {4 * KiB}},
    {"short lines that grow within 64 KiB", {4 * KiB, 8 * KiB, 64 * KiB}},
    {"past 64 KiB, by a byte", {64 * KiB, 64 * KiB + 1}},
    {"a step larger than eight times", {4 * KiB, 40 * MiB}},
    {"many small steps past a huge page", {60 * KiB, 1 * MiB, 2 * MiB, 2 * MiB + 1, 5 * MiB}},
    {"a first need larger than the heap block", {3 * MiB, 20 * MiB}},
};

TEST(line_memory, grows_keeping_its_bytes)
{
    for (const growth_case &row : growth_cases) {
        SCOPED_TRACE(row.label);
        line_memory line;
        std::size_t used = 0;
        for (std::size_t needed : row.needs) {
            ASSERT_TRUE(line.reserve(needed, used));
            ASSERT_GE(line.capacity(), needed);
            std::size_t wrong = used;
            for (std::size_t at = 0; at < used && wrong == used; ++at)
                if (line.data()[at] != byte_at(at))
                    wrong = at;
            ASSERT_EQ(wrong, used) << "the first byte not kept, of " << used;
            for (std::size_t at = used; at < needed; ++at)
                line.data()[at] = byte_at(at);
            used = needed;
        }
    }
}

} // namespace
