// dialogue_test.cpp - the whole dialogue over input that arrives in given fetches, or from a file.
#include "dialogue.h"
#include "mapped_file.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>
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

std::unique_ptr<line_source> over(pieces &source, std::size_t buffer_size = 4096,
                                  bool strip_cr = true)
{
    return buffered_source([&source](char *b, std::size_t n) { return source.fetch(b, n); },
                           buffer_size, strip_cr);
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

// A regular file with the given bytes, at the given offset, as standard input
// would be.
struct real_file {
    std::FILE *file = std::tmpfile();

    real_file(const std::string &data, off_t at)
    {
        std::fwrite(data.data(), 1, data.size(), file);
        std::fflush(file);
        lseek(fd(), at, SEEK_SET);
    }
    ~real_file()
    {
        std::fclose(file);
    }
    int fd() const
    {
        return fileno(file);
    }
    std::ptrdiff_t read(char *buffer, std::size_t size) const
    {
        return ::read(fd(), buffer, size);
    }
};

// A file: everything is there at once, and it is read in place.  The names
// must be those that buffer-sized reads give, and the file offset must be left
// where those reads leave it.
TEST(dialogue, file_read_in_place_gives_what_buffered_reads_give)
{
    for (const auto &c : dialogue_cases) {
        if (c.arrives.size() > 1)
            continue;
        SCOPED_TRACE(c.label);
        std::string data = c.arrives.empty() ? "" : c.arrives[0];
        for (off_t at : {0, 3}) {
            if (static_cast<std::size_t>(at) > data.size())
                continue;
            real_file mapped(data, at), plain(data, at);
            auto in_place = mapped_file_source(
                mapped.fd(), c.buffer_size,
                [&mapped](char *b, std::size_t n) { return mapped.read(b, n); });
            auto buffered = buffered_source(
                [&plain](char *b, std::size_t n) { return plain.read(b, n); }, c.buffer_size,
                true);
            for (int line = 0; line < 3; ++line) {
                EXPECT_EQ(in_place->read_line(), buffered->read_line()) << "line " << line;
                EXPECT_EQ(lseek(mapped.fd(), 0, SEEK_CUR), lseek(plain.fd(), 0, SEEK_CUR))
                    << "offset after line " << line;
            }
            if (at == 0) {
                real_file again(data, 0);
                auto in = mapped_file_source(again.fd(), c.buffer_size, nullptr);
                std::ostringstream out;
                EXPECT_EQ(read_name(*in, out, ""), c.first);
                EXPECT_EQ(read_name(*in, out, ""), c.second);
            }
        }
    }
}

TEST(dialogue, file_read_in_place_keeps_its_names_for_the_run)
{
    real_file file("abc\n" + std::string(5000, ' ') + "xyz\nlast\n", 0);
    auto in = mapped_file_source(file.fd(), 4096, nullptr);
    Name first = in->read_line();
    Name second = in->read_line();
    Name third = in->read_line();
    // The first read brings 4096 bytes; the second the 917 that are left.
    EXPECT_EQ(first, "abc");
    EXPECT_EQ(second, std::string(908, ' ') + "xyz");
    EXPECT_EQ(third, "");
    EXPECT_EQ(lseek(file.fd(), 0, SEEK_CUR), 5013);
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
