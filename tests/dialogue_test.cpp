// dialogue_test.cpp - the whole dialogue over input that arrives in given pieces, or from a file.
#include "dialogue.h"
#include "fake_input.h"
#include "line_reader.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sstream>
#include <utility>
#include <vector>

namespace
{

const std::string intro =
    "Diese Programm ermittelt den den Prozentsatz mit dem sich zwei Menschen ergaenzen...\n";
const std::string prompts = "Gib bitte den ersten Namen ein: Gib bitte den zweiten Namen ein: ";

// Standard input made of pieces, each as much as arrives at once (one write
// into a pipe, say); a fetch never takes more than one piece, nor more than the
// buffer holds.  A piece "<error>" makes the fetch fail.
struct pieces {
    std::vector<std::string> parts;
    std::size_t next = 0, offset = 0, fetches = 0;

    std::ptrdiff_t fetch(char *buffer, std::size_t size)
    {
        ++fetches;
        if (next == parts.size())
            return 0;
        if (parts[next] == "<error>")
            return -1;
        std::size_t n = std::min(size, parts[next].size() - offset);
        parts[next].copy(buffer, n, offset);
        offset += n;
        if (offset == parts[next].size())
            ++next, offset = 0;
        return static_cast<std::ptrdiff_t>(n);
    }
};

// The pieces as the reader's input, each read one fetch; the pieces stay the
// test's, so that it can see what was fetched.
class pieces_input : public byte_input
{
  public:
    explicit pieces_input(pieces &source) : source_(source) {}
    std::ptrdiff_t read(char *buffer, std::size_t size) override
    {
        return source_.fetch(buffer, size);
    }

  private:
    pieces &source_;
};

std::unique_ptr<line_source> over(pieces &source, std::size_t buffer_size = 4096,
                                  bool strip_cr = true)
{
    return read_lines(std::make_unique<pieces_input>(source), buffer_size, strip_cr);
}

std::string result_line(const std::string &first, const std::string &second, const char *shown,
                        int dashes)
{
    return first + " und " + second + " ergaenzen sich zu " + shown + "%\n" +
           std::string(static_cast<std::size_t>(dashes), '-') +
           std::string(static_cast<std::size_t>(50 - dashes), '_') + "\n";
}

struct dialogue_case {
    const char *label;
    std::vector<std::string> arrives;
    std::size_t buffer_size;
    std::string first, second;
};

const std::string long_line = std::string(9000, 'a');

const dialogue_case dialogue_cases[] = {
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
    {"read error mid-line", {"ab", "<error>", "xyz\n"}, 4096, "ab", ""},
};

TEST(dialogue, table)
{
    for (const auto &c : dialogue_cases) {
        SCOPED_TRACE(c.label);
        pieces source{c.arrives};
        auto in = over(source, c.buffer_size);
        std::ostringstream out;
        run_dialogue(*in, out);
        std::string head = intro + prompts + c.first + " und " + c.second + " ergaenzen";
        EXPECT_EQ(out.str().substr(0, head.size()), head);
    }
}

std::unique_ptr<line_source> over(fake_file &f, std::size_t max_read,
                                  std::size_t buffer_size = 4096)
{
    return read_lines(std::make_unique<fake_file_input>(f, max_read), buffer_size, true);
}

// Large reads that are given back in part must give the names that
// buffer-sized fetches give, and leave the file where they leave it.
TEST(dialogue, large_reads_give_what_buffer_sized_fetches_give)
{
    for (const auto &c : dialogue_cases) {
        SCOPED_TRACE(c.label);
        std::string data;
        for (const auto &piece : c.arrives)
            data += piece == "<error>" ? "" : piece;
        for (std::size_t max_read : {c.buffer_size, 3 * c.buffer_size, std::size_t{1} << 20}) {
            SCOPED_TRACE(max_read);
            fake_file plain{data}, large{data};
            auto by_fetches = over(plain, 0, c.buffer_size);
            auto by_large_reads = over(large, max_read, c.buffer_size);
            for (int line = 0; line < 3; ++line) {
                EXPECT_EQ(by_large_reads->read_line(), by_fetches->read_line()) << line;
                EXPECT_EQ(large.at, plain.at) << "offset after line " << line;
            }
        }
    }
}

// A read that asks for more than one buffer, where the input cannot give back,
// would drop what later lines need: such an input is read one buffer at a time.
TEST(dialogue, an_input_that_cannot_give_back_is_read_one_buffer_at_a_time)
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
    EXPECT_EQ(in->read_line(), std::string(300 * 512, 'a'));
    EXPECT_EQ(seen.largest, 512u);
}

TEST(dialogue, names_stay_valid_while_later_lines_are_read)
{
    fake_file source{"abc\n" + std::string(5000, ' ') + "xyz\nlast\n"};
    auto in = over(source, std::size_t{1} << 20);
    Name first = in->read_line();
    Name second = in->read_line();
    Name third = in->read_line();
    // The first fetch brings 4096 bytes; the second the 917 that are left.
    EXPECT_EQ(first, "abc");
    EXPECT_EQ(second, std::string(908, ' ') + "xyz");
    EXPECT_EQ(third, "");
    EXPECT_EQ(source.at, 5013u);
}

// 5000 bytes, then the file grows.  The first fetch that met the end came back
// short, so the next starts at byte 5000 and brings the line feed and 4095 b;
// the second name is what the fetch from 9096 brings up to its line feed.
TEST(dialogue, file_that_grows_while_it_is_read)
{
    std::string more = "\n" + std::string(5000, 'b') + "\nxyz\n";
    for (std::size_t max_read : {std::size_t{4096}, std::size_t{1} << 20}) {
        SCOPED_TRACE(max_read);
        fake_file source{std::string(5000, 'a'), more};
        auto in = over(source, max_read);
        EXPECT_EQ(in->read_line(), std::string(5000, 'a'));
        EXPECT_EQ(in->read_line(), std::string(905, 'b'));
    }
}

TEST(dialogue, whole_transcript)
{
    pieces source{{"abc\n", "abc\n"}};
    auto in = over(source);
    std::ostringstream out;
    run_dialogue(*in, out);
    EXPECT_EQ(out.str(), intro + prompts + result_line("abc", "abc", "15.8652", 7));
}

TEST(dialogue, failed_input_stays_failed)
{
    pieces source{{"ab", "<error>", "xyz\n"}};
    auto in = over(source);
    std::ostringstream out;
    EXPECT_EQ(read_name(*in, out, "1: "), "ab");
    EXPECT_EQ(read_name(*in, out, "2: "), "");
    EXPECT_EQ(read_name(*in, out, "3: "), "");
    EXPECT_EQ(source.fetches, 2u); // nothing is fetched once the input has failed
    EXPECT_EQ(out.str(), "1: 2: 3: ");
}

TEST(dialogue, carriage_return_left_to_the_run_time)
{
    // Where the run-time's text mode has turned CR LF into LF already, a CR that
    // is left belongs to the name.
    pieces source{{"abc\r\n", "x\n"}};
    auto in = over(source, 4096, false);
    std::ostringstream out;
    EXPECT_EQ(read_name(*in, out, ""), "abc\r");
}

} // namespace
