// line_reader_test.cpp - the line reader over input that arrives in given pieces, or from a file.
#include "linux/line_reader.h"
#include "tests/fake_input.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace
{

// What arrives, piece by piece; where error_before is given, every read from
// that piece on fails.
struct line_case {
    const char *label;
    std::vector<std::string> arrives;
    std::size_t buffer_size;
    std::string first, second;
    std::size_t error_before = no_error;
};

const std::string long_line = std::string(9000, 'a');

const line_case line_cases[] = {
    {"typed after each prompt", {"abc\n", "abc\n"}, 4096, "abc", "abc"},
    {"both lines in one fetch", {"abc\nxyz\n"}, 4096, "abc", ""},
    {"rest of the fetch dropped, next piece read", {"abc\nxyz\n", "A\n"}, 4096, "abc", "A"},
    {"end of input at once", {}, 4096, "", ""},
    {"end of input after a name without line end", {"abc"}, 4096, "abc", ""},
    {"empty lines", {"\n", "\n"}, 4096, "", ""},
    {"CR LF ends", {"abc\r\n", "xyz\r\n"}, 4096, "abc", "xyz"},
    {"CR inside kept", {"a\rb\n", "\r\r\n"}, 4096, "a\rb", "\r"},
    {"CR at end of input kept", {"ab\r"}, 4096, "ab\r", ""},
    {"NUL and ESC kept",
     {std::string("a\0b\x1B", 4) + "\n", "\xE4\n"},
     4096,
     std::string("a\0b\x1B", 4),
     "\xE4"},
    {"two words are one name", {"  Anna Lena \n", "Bo\n"}, 4096, "  Anna Lena ", "Bo"},
    {"line longer than the buffer", {long_line + "\nxyz\n"}, 4096, long_line, ""},
    {"line ends at the buffer's edge", {"abc\nxyz\n"}, 4, "abc", "xyz"},
    {"line ends one past the edge", {"abcd\nxyz\n"}, 4, "abcd", ""},
    {"long line ends at an edge",
     {std::string(4095, 'a') + "\nxyz\n"},
     4096,
     std::string(4095, 'a'),
     "xyz"},
    {"read error mid-line", {"ab", "xyz\n"}, 4096, "ab", "", 1},
    {"read error after a line", {"abc\nxy", "z\n"}, 4, "abc", "xy", 1},
};

TEST(line_reader, table)
{
    for (const auto &c : line_cases) {
        SCOPED_TRACE(c.label);
        fake_pipe source{c.arrives, c.error_before};
        auto in = over(source, c.buffer_size);
        for (const std::string &want : {c.first, c.second}) {
            Name name = in->read_line();
            EXPECT_EQ(name.text, want);
            EXPECT_EQ(name.values, values_of(want));
        }
    }
}

std::unique_ptr<line_source> over(fake_file &f, std::size_t max_read,
                                  std::size_t buffer_size = 4096)
{
    return read_lines(std::make_unique<fake_file_input>(f, max_read), buffer_size, true);
}

// The pieces that arrive, one after another in a file; a read error where the
// piece numbered `error_before` begins.
fake_file as_file(const std::vector<std::string> &arrives, std::size_t error_before)
{
    fake_file file;
    for (std::size_t piece = 0; piece < arrives.size(); ++piece) {
        if (piece == error_before)
            file.error_at = file.data.size();
        file.data += arrives[piece];
    }
    return file;
}

// The same bytes as a regular file: whether the reader takes one buffer at a
// time or large reads that it gives back in part, the names, and where the file
// is left after each, are glibc's own getline and __fpurge over that file.
TEST(line_reader, a_file_gives_what_glibc_gives)
{
    for (const auto &c : line_cases) {
        SCOPED_TRACE(c.label);
        fake_file for_glibc = as_file(c.arrives, c.error_before);
        lines_read want = glibc_lines(for_glibc, c.buffer_size, true, 3);
        for (std::size_t max_read : {std::size_t{0}, 3 * c.buffer_size, std::size_t{1} << 20}) {
            SCOPED_TRACE(max_read);
            fake_file file = as_file(c.arrives, c.error_before);
            lines_read got = reader_lines(file, over(file, max_read, c.buffer_size), 3);
            EXPECT_EQ(got.names, want.names);
            EXPECT_EQ(got.values, want.values);
            EXPECT_EQ(got.offsets, want.offsets) << "where the file is left after each line";
        }
    }
}

// A name's values are added up a read at a time, as the reads bring it: the
// pieces' totals, modulo 2^32, are the whole name's, and nothing after the line
// feed, nor a CR dropped before it, is in them.  Worked out by hand from the
// byte values: 'a' 65, 'b' 66, 'c' 67, 'A' 33, '~' 94, CR -19, 0x80 -160,
// 0xFF -33; 22,845,571 times 94 is 2^31 + 26.
struct sum_case {
    const char *label;
    std::vector<std::string> arrives;
    std::int32_t values;
    std::size_t error_before = no_error;
};

const std::string after = std::string(40, 'z') + "\n"; // follows the line feed: never added
std::string a_times(std::size_t n)
{
    return std::string(n, 'A');
}

const sum_case sum_cases[] = {
    {"one piece", {"abc\n"}, 198},
    {"one byte a piece", {"a", "b", "c", "\n"}, 198},
    {"bytes after the line feed in the same read", {"abc\n" + after}, 198},
    {"a CR before the line feed", {"abc\r\n" + after}, 198},
    {"a CR that ends a piece, its line feed in the next", {"abc\r", "\n" + after}, 198},
    {"CRs inside", {"a\rb\r\r\n"}, 93},
    {"a CR at the end of input", {"ab\r"}, 112},
    {"bytes above 0x7F", {"\x80\xFF\n"}, -193},
    {"line feed the 16th byte", {a_times(15) + "\n" + after}, 495},
    {"line feed the 17th byte", {a_times(16) + "\n" + after}, 528},
    {"line feed the 18th byte", {a_times(17) + "\n" + after}, 561},
    {"line feed the 33rd byte", {a_times(32) + "\n" + after}, 1056},
    {"CR the 16th byte", {a_times(15) + "\r\n" + after}, 495},
    {"CR the 17th byte", {a_times(16) + "\r\n" + after}, 528},
    {"a read error within the name", {"ab", "xyz\n"}, 131, 1},
    {"past 2^31 over many reads", {std::string(22845571, '~') + "\r\n" + after}, -2147483622},
};

TEST(line_reader, values_added_up_piece_by_piece)
{
    for (const sum_case &c : sum_cases) {
        SCOPED_TRACE(c.label);
        for (std::size_t buffer : {std::size_t{4096}, std::size_t{7}}) {
            SCOPED_TRACE(buffer);
            fake_pipe pipe{c.arrives, c.error_before};
            EXPECT_EQ(static_cast<std::int32_t>(over(pipe, buffer)->read_line().values), c.values);
            for (std::size_t max_read : {std::size_t{0}, 3 * buffer, std::size_t{1} << 20}) {
                SCOPED_TRACE(max_read);
                fake_file file = as_file(c.arrives, c.error_before);
                auto in = over(file, max_read, buffer);
                EXPECT_EQ(static_cast<std::int32_t>(in->read_line().values), c.values);
            }
        }
    }
}

// A read that asks for more than one buffer, where the input cannot give back,
// would drop what later lines need: such an input is read one buffer at a time.
TEST(line_reader, an_input_that_cannot_give_back_is_read_one_buffer_at_a_time)
{
    struct endless_name : byte_input {
        std::size_t reads = 0, largest = 0;
        std::ptrdiff_t read(char *buffer, std::size_t size) override
        {
            largest = std::max(largest, size);
            if (++reads > 300)
                return 0;
            std::memset(buffer, 'a', size);
            return static_cast<std::ptrdiff_t>(size);
        }
    };
    auto input = std::make_unique<endless_name>();
    endless_name &seen = *input;
    auto in = read_lines(std::move(input), 512, true);
    EXPECT_EQ(in->read_line().text, std::string(300 * 512, 'a'));
    EXPECT_EQ(seen.largest, 512u);
}

TEST(line_reader, names_stay_valid_while_later_lines_are_read)
{
    fake_file source{"abc\n" + std::string(5000, ' ') + "xyz\nlast\n"};
    auto in = over(source, std::size_t{1} << 20);
    std::string_view first = in->read_line().text;
    std::string_view second = in->read_line().text;
    std::string_view third = in->read_line().text;
    // The first fetch brings 4096 bytes; the second the 917 that are left.
    EXPECT_EQ(first, "abc");
    EXPECT_EQ(second, std::string(908, ' ') + "xyz");
    EXPECT_EQ(third, "");
    EXPECT_EQ(source.at, 5013u);
}

// 5000 bytes, then the file grows.  The first fetch that met the end came back
// short, so the next starts at byte 5000 and brings the line feed and 4095 b;
// the second name is what the fetch from 9096 brings up to its line feed.
TEST(line_reader, file_that_grows_while_it_is_read)
{
    std::string more = "\n" + std::string(5000, 'b') + "\nxyz\n";
    for (std::size_t max_read : {std::size_t{4096}, std::size_t{1} << 20}) {
        SCOPED_TRACE(max_read);
        fake_file source{std::string(5000, 'a'), more};
        auto in = over(source, max_read);
        EXPECT_EQ(in->read_line().text, std::string(5000, 'a'));
        EXPECT_EQ(in->read_line().text, std::string(905, 'b'));
    }
}

TEST(line_reader, failed_input_stays_failed)
{
    fake_pipe source{{"ab", "xyz\n"}, 1};
    auto in = over(source);
    EXPECT_EQ(in->read_line().text, "ab");
    EXPECT_EQ(in->read_line().text, "");
    EXPECT_EQ(in->read_line().text, "");
    EXPECT_EQ(source.reads, 2u); // nothing is read once the input has failed
}

TEST(line_reader, carriage_return_left_to_the_run_time)
{
    // Where the run-time's text mode has turned CR LF into LF already, a CR that
    // is left belongs to the name.
    fake_pipe source{{"abc\r\n", "x\n"}};
    auto in = over(source, 4096, false);
    EXPECT_EQ(in->read_line().text, "abc\r");
}

} // namespace
