// sine_test.cpp - the exactly reduced sine against the C library's, over the sums' range.
#include "report.h"
#include "sine.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>

namespace
{

std::string shown(double sine)
{
    return format_percent(std::fabs(sine) * 100.0);
}

// glibc reduces exactly; Paarlo.exe shows what reduced_sine gives, so every
// sum must show the same percentage with either sine.
TEST(sine, shows_what_the_c_library_shows_across_the_int32_range)
{
    long mismatches = 0;
    for (std::int64_t sum = INT32_MIN; sum <= INT32_MAX; sum += 4093) {
        double x = static_cast<double>(sum);
        if (shown(reduced_sine(x)) != shown(std::sin(x))) {
            if (++mismatches <= 10)
                ADD_FAILURE() << sum << ": " << shown(reduced_sine(x)) << " vs "
                              << shown(std::sin(x));
        }
    }
    EXPECT_EQ(mismatches, 0);
}

struct sine_case {
    double x;
    const char *shown;
};

// The sum the x87 fsin gets wrong, the ends of the range and small sums.
const sine_case sine_cases[] = {
    {-1862797647.0, "0.000965248"},
    {2147483647.0, "72.4917"},
    {-2147483648.0, "97.131"},
    {0.0, "0"},
    {1.0, "84.1471"},
    {396.0, "15.8652"},
    {1146408.0, "5.8778e-05"},
};

TEST(sine, known_values)
{
    for (const auto &c : sine_cases)
        EXPECT_EQ(shown(reduced_sine(c.x)), c.shown) << c.x;
}

} // namespace
