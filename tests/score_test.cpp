// score_test.cpp - the character sum and the percentage, row by row.
#include "report.h"
#include "score.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace
{

struct score_case {
    const char *label;
    std::string first;
    std::string second;
    std::int32_t sum;
    const char *shown; // the percentage as printf("%g") shows it
};

// Sums worked out by hand from the byte values; percentages from the worked
// examples or from |sin(sum)| * 100 computed independently.
const score_case score_cases[] = {
    {"worked abc abc", "abc", "abc", 396, "15.8652"},
    {"worked A B", "A", "B", 67, "85.552"},
    {"worked ab c", "ab", "c", 198, "7.95786"},
    {"worked empty", "", "", 0, "0"},
    {"worked 0xE4", "\xE4", "", -60, "30.4811"},
    {"swapped A B", "B", "A", 67, "85.552"},
    {"bytes moved across", "a", "bc", 198, "7.95786"},
    {"bytes reordered", "cba", "bca", 396, "15.8652"},
    {"one space", " ", "", 0, "0"},
    {"spaces count nothing", "  a  ", " ", 65, "82.6829"},
    {"case counts", "a", "", 65, "82.6829"},
    {"upper case", "A", "", 33, "99.9912"},
    {"values cancel", "A\x1F", std::string(1, '\0'), 0, "0"},
    {"byte 0x80 is -128", "\x80", "", -160, "21.9425"},
    {"byte 0xFF is -1", "\xFF", "", -33, "99.9912"},
    {"byte 0x7F", "\x7F", "", 95, "68.3262"},
    {"tab", "\t", "", -23, "84.622"},
    {"NUL", std::string(1, '\0'), "", -32, "55.1427"},
    {"unit separator", "\x1F", "", -1, "84.1471"},
    {"positive twin of -1", "!", "", 1, "84.1471"},
    {"smallest sum shown in e-notation", std::string(12195, '~') + "n", "", 1146408, "5.8778e-05"},
    {"wraps past 2^31", std::string(22845571, '~'), "", -2147483622, "80.9708"},
    {"wraps across both names", std::string(11422786, '~'), std::string(11422785, '~'), -2147483622,
     "80.9708"},
};

TEST(score, table)
{
    for (const auto &c : score_cases) {
        SCOPED_TRACE(c.label);
        double percent = compatibility_percent(c.first, c.second);
        EXPECT_EQ(character_sum(c.first, c.second), c.sum);
        EXPECT_EQ(format_percent(percent), c.shown);
        EXPECT_TRUE(percent >= 0.0 && percent <= 100.0 && !std::signbit(percent)) << percent;
    }
}

// The values of a text's bytes, by a plain byte loop.
std::int64_t byte_loop_values(std::string_view text)
{
    std::int64_t total = 0;
    for (char c : text) {
        int b = static_cast<unsigned char>(c);
        total += (b < 128 ? b : b - 256) - 32;
    }
    return total;
}

// Every length from 0 to 600 against a plain byte loop, so that the steps of four
// 64 and 32-byte blocks (where the processor has them), of four and of one
// sixteen-byte block and the leftover bytes are checked, at every alignment.
TEST(score, block_and_tail_agree_with_byte_loop)
{
    std::string bytes;
    for (int i = 0; i < 700; ++i)
        bytes.push_back(static_cast<char>((i * 73 + 11) & 0xFF));
    for (std::size_t offset = 0; offset < 64; ++offset)
        for (std::size_t length = 0; length + offset <= 600; ++length) {
            std::string_view name(bytes.data() + offset, length);
            ASSERT_EQ(character_sum(name, ""), byte_loop_values(name)) << offset << " " << length;
        }
}

// A line feed at every place of texts of 513 to 576 bytes, and none: where the
// search stops, in a step of four blocks of any width, of one or in the bytes
// left over, and that only the bytes before it are added, to what was there.
TEST(score, line_end_and_values_agree_with_byte_loop)
{
    std::string bytes;
    for (int i = 0; i < 640; ++i)
        bytes.push_back(static_cast<char>((i * 73 + 11) & 0xFF));
    std::replace(bytes.begin(), bytes.end(), '\n', 'n'); // only the one placed below
    for (std::size_t offset = 0; offset < 64; ++offset)
        for (std::size_t at = 0; at + offset <= 576; ++at) {
            std::string text = bytes.substr(offset, 576 - offset);
            if (at < text.size())
                text[at] = '\n';
            std::uint32_t total = 1000;
            std::size_t end = line_end_and_values(text, total);
            ASSERT_EQ(end, std::min(at, text.size())) << offset << " " << at;
            ASSERT_EQ(static_cast<std::int32_t>(total - 1000),
                      byte_loop_values(std::string_view(text).substr(0, end)))
                << offset << " " << at;
        }
}

} // namespace
