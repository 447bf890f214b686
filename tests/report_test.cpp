// report_test.cpp - the result line, the number format and the bar.
#include "report.h"
#include "tests/expected_bar.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

namespace
{

// Writes the result into a string stream so each test can compare the whole output, bar included,
// as one string.
std::string report(std::string_view first, std::string_view second, double percent)
{
    std::ostringstream out;
    write_result(out, first, second, percent);
    return out.str();
}

struct bar_case {
    double percent;
    const char *shown;
    int dashes;
};

const bar_case bar_cases[] = {
    {0.0, "0", 0},
    {1.99, "1.99", 0},
    {2.0, "2", 1},
    {4.427279, "4.42728", 2},
    {15.865243, "15.8652", 7},
    {85.551997, "85.552", 42},
    {97.846308, "97.8463", 48},
    {99.99, "99.99", 49},
    {100.0, "100", 50},
};

TEST(report, bar_rows)
{
    for (const auto &c : bar_cases)
        EXPECT_EQ(report("abc", "xyz", c.percent), std::string("abc und xyz ergaenzen sich zu ") +
                                                       c.shown + "%\n" + expected_bar(c.dashes))
            << c.percent;
}

TEST(report, names_are_echoed_byte_for_byte)
{
    // The length 10 is passed explicitly so the leading NUL stays in; the NUL, ESC sequence and
    // high bytes must come back unchanged.
    std::string odd("\0\x1B[31m \xE4\xFF ", 10);
    EXPECT_EQ(report(odd, "  b  ", 0.0),
              odd + " und   b   ergaenzen sich zu 0%\n" + expected_bar(0));
    // Empty names still keep the spaces around "und".
    EXPECT_EQ(report("", "", 0.0), " und  ergaenzen sich zu 0%\n" + expected_bar(0));
}

struct format_case {
    double value;
    const char *shown;
};

// What printf("%g") writes in the C locale.
const format_case format_cases[] = {
    {0.0, "0"},
    {100.0, "100"},
    {5.8778013e-05, "5.8778e-05"},
    {9.999994e-05, "9.99999e-05"},
    {0.0001, "0.0001"},
    {0.000965248406, "0.000965248"},
    {15.865243, "15.8652"},
    {30.481062, "30.4811"},
    {99.9999996, "100"},
    {12.5, "12.5"},
};

TEST(report, number_format_edges)
{
    // Six significant digits as %g gives them: e-notation below 0.0001, and 99.9999996 rounds up
    // to "100".
    for (const auto &c : format_cases)
        EXPECT_EQ(format_percent(c.value), c.shown) << c.value;
}

} // namespace
