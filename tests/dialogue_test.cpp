// dialogue_test.cpp - the whole dialogue over an input that arrives in given fetches.
#include "dialogue.h"

#include <gtest/gtest.h>
#include <sstream>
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

input over(pieces &source, std::size_t buffer_size = 4096, bool strip_cr = true)
{
    input in;
    in.fetch = [&source](char *b, std::size_t n) { return source.fetch(b, n); };
    in.buffer_size = buffer_size;
    in.strip_cr = strip_cr;
    return in;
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
    int failures = 0;
    for (const auto &c : dialogue_cases) {
        pieces source{c.arrives};
        input in = over(source, c.buffer_size);
        std::ostringstream out;
        run_dialogue(in, out);
        std::string head = intro + prompts + c.first + " und " + c.second + " ergaenzen";
        bool ok = out.str().compare(0, head.size(), head) == 0;
        if (!ok)
            ++failures;
        std::printf("%-46s %s\n", c.label, ok ? "ok" : "FAILED");
        if (!ok)
            std::printf("  got      %s\n  expected %s...\n", out.str().c_str(), head.c_str());
    }
    EXPECT_EQ(failures, 0);
}

// A file: everything arrives at once, and the source can seek back.  Fetches
// may then be larger than the buffer, but the names must be those that
// buffer-sized fetches give.
struct seekable_file {
    std::string data;
    std::size_t at = 0;

    std::ptrdiff_t fetch(char *buffer, std::size_t size)
    {
        std::size_t n = data.copy(buffer, size, at);
        at += n;
        return static_cast<std::ptrdiff_t>(n);
    }
};

TEST(dialogue, seekable_file_gives_what_buffered_reads_give)
{
    int failures = 0;
    for (const auto &c : dialogue_cases) {
        if (c.arrives.size() != 1)
            continue;
        seekable_file file{c.arrives[0]};
        input in;
        in.fetch = [&file](char *b, std::size_t n) { return file.fetch(b, n); };
        in.give_back = [&file](std::size_t n) { file.at -= n; };
        in.left = [&file] { return file.data.size() - file.at; };
        in.buffer_size = c.buffer_size;
        std::ostringstream out;
        Name first = read_name(in, out, "");
        Name second = read_name(in, out, "");
        bool ok = first == c.first && second == c.second;
        failures += !ok;
        std::printf("%-46s %s\n", c.label, ok ? "ok" : "FAILED");
    }
    EXPECT_EQ(failures, 0);
}

TEST(dialogue, whole_transcript)
{
    pieces source{{"abc\n", "abc\n"}};
    input in = over(source);
    std::ostringstream out;
    run_dialogue(in, out);
    EXPECT_EQ(out.str(), intro + prompts + result_line("abc", "abc", "15.8652", 7));
}

TEST(dialogue, failed_input_stays_failed)
{
    pieces source{{"ab", "<error>", "xyz\n"}};
    input in = over(source);
    std::ostringstream out;
    EXPECT_EQ(read_name(in, out, "1: "), "ab");
    EXPECT_EQ(read_name(in, out, "2: "), "");
    EXPECT_EQ(read_name(in, out, "3: "), "");
    EXPECT_TRUE(in.failed);
    EXPECT_EQ(source.fetches, 2u); // nothing is fetched once the input has failed
    EXPECT_EQ(out.str(), "1: 2: 3: ");
}

TEST(dialogue, carriage_return_left_to_the_run_time)
{
    // Where the run-time's text mode has turned CR LF into LF already, a CR that
    // is left belongs to the name.
    pieces source{{"abc\r\n", "x\n"}};
    input in = over(source, 4096, false);
    std::ostringstream out;
    EXPECT_EQ(read_name(in, out, ""), "abc\r");
}

} // namespace
