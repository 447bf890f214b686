// paarlo_fuzz.cpp - libFuzzer target: the reader against glibc's own getline and __fpurge.
//
// Input layout: byte 0 picks the buffer size (1 to 256), byte 1 the kind of
// input (pieces as a pipe brings them, or a file read in large reads) and
// whether a CR before the line feed is dropped, byte 2 which read fails (0:
// none; pieces only), byte 3 seeds how much each read of pieces gets, or how
// many buffers one read of a file may take; the rest is everything that
// arrives on standard input.
//
// The names the reader must give are what glibc itself gives: a stream made
// with fopencookie over the same input, its buffer set to the same size, read
// with getline and emptied with __fpurge after each line.
#include "dialogue.h"
#include "line_reader.h"
#include "report.h"
#include "score.h"
#include "tests/fake_input.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdio_ext.h>
#include <string>
#include <vector>

namespace
{

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Pieces, as a pipe or a socket hands them over: a read gets any part of
// what is still to come, and the read numbered fail_at (from 1; 0: none)
// fails.  The same calls always get the same answers.
struct pieces {
    std::string_view data;
    std::uint32_t state;
    unsigned fail_at;
    std::size_t at = 0;
    unsigned reads = 0;

    std::ptrdiff_t read(char *buffer, std::size_t size)
    {
        if (++reads == fail_at)
            return -1;
        state = state * 1103515245u + 12345u;
        std::size_t n = std::min({size, data.size() - at, 1 + (state >> 16) % (3 * size + 1)});
        data.substr(at).copy(buffer, n);
        at += n;
        return static_cast<std::ptrdiff_t>(n);
    }
};

// The reader's view of pieces: one fetch at a time, so there is never
// anything to give back.
class pieces_input : public byte_input
{
  public:
    explicit pieces_input(pieces &p) : pieces_(p) {}

    std::ptrdiff_t read(char *buffer, std::size_t size) override
    {
        return pieces_.read(buffer, size);
    }
    void give_back(std::size_t consumed, std::size_t got) override
    {
        check(consumed == got);
    }

  private:
    pieces &pieces_;
};

// Standard input as one fuzz input makes it, fresh for each run over it: a
// file read in reads of up to 7 buffers, or pieces.
struct standard_input {
    bool is_file;
    fake_file file;
    pieces piece;
    std::size_t max_read;

    standard_input(const std::uint8_t *bytes, std::string_view data, std::size_t buffer_size)
        : is_file(bytes[1] & 1), file{std::string(data)}, piece{data, bytes[3], bytes[2]},
          max_read(buffer_size * (1 + bytes[3] % 7))
    {
    }

    std::unique_ptr<byte_input> for_reader()
    {
        if (is_file)
            return std::make_unique<fake_file_input>(file, max_read);
        return std::make_unique<pieces_input>(piece);
    }
    // One fetch of glibc's buffer.
    std::ptrdiff_t read(char *buffer, std::size_t size)
    {
        return is_file ? file.read(buffer, size) : piece.read(buffer, size);
    }
    std::size_t offset() const
    {
        return is_file ? file.at : piece.at;
    }
};

std::vector<std::string> read_names(standard_input &in, std::size_t buffer_size, bool strip_cr,
                                    int lines)
{
    auto reader = read_lines(in.for_reader(), buffer_size, strip_cr);
    std::vector<std::string> names;
    for (int line = 0; line < lines; ++line)
        names.emplace_back(reader->read_line());
    return names;
}

// The same lines through glibc.  Once a read has failed or met the end, the
// stream's error or end flag (which __fpurge leaves) makes every later getline
// fail without reading, as the reader does.
std::vector<std::string> glibc_names(standard_input &in, std::size_t buffer_size, bool strip_cr,
                                     int lines)
{
    cookie_io_functions_t io = {};
    io.read = [](void *cookie, char *buffer, std::size_t size) -> ssize_t {
        return static_cast<standard_input *>(cookie)->read(buffer, size);
    };
    FILE *f = fopencookie(&in, "r", io);
    check(f != nullptr);
    std::vector<char> buffer(buffer_size);
    check(setvbuf(f, buffer.data(), _IOFBF, buffer_size) == 0);
    std::vector<std::string> names;
    char *line = nullptr;
    std::size_t size = 0;
    for (int i = 0; i < lines; ++i) {
        ssize_t length = getline(&line, &size, f);
        __fpurge(f);
        std::string name = length > 0 ? std::string(line, static_cast<std::size_t>(length)) : "";
        if (!name.empty() && name.back() == '\n') {
            name.pop_back();
            if (strip_cr && !name.empty() && name.back() == '\r')
                name.pop_back();
        }
        names.push_back(name);
    }
    std::free(line);
    std::fclose(f);
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    if (size < 4)
        return 0;
    std::string_view data(reinterpret_cast<const char *>(bytes) + 4, size - 4);
    std::size_t buffer_size = 1 + std::size_t{bytes[0]};
    bool strip_cr = bytes[1] & 0x80;
    constexpr int lines = 3;

    // The names, and where the input is left, as glibc has them.
    standard_input in(bytes, data, buffer_size);
    std::vector<std::string> names = read_names(in, buffer_size, strip_cr, lines);
    standard_input by_glibc(bytes, data, buffer_size);
    check(names == glibc_names(by_glibc, buffer_size, strip_cr, lines));
    check(in.offset() == by_glibc.offset());

    // The whole dialogue over the same kind of input: introduction and both
    // prompts, the names glibc gave, the result line and the bar.
    standard_input again(bytes, data, buffer_size);
    auto reader = read_lines(again.for_reader(), buffer_size, strip_cr);
    std::ostringstream out;
    run_dialogue(*reader, out);
    std::string text = out.str();
    std::string head =
        std::string(introduction) + "\n" + std::string(first_prompt) + std::string(second_prompt);
    check(starts_with(text, head + names[0] + " und " + names[1] + " ergaenzen sich zu "));
    std::string_view rest = std::string_view(text).substr(head.size());
    check(rest.size() >= 51 && rest.back() == '\n');
    std::string_view bar = rest.substr(rest.size() - 51, 50);
    std::size_t dashes = bar.find_first_not_of('-');
    dashes = dashes == std::string_view::npos ? 50 : dashes;
    check(bar.find_first_not_of('_', dashes) == std::string_view::npos);
    std::string_view line = rest.substr(0, rest.size() - 51);
    check(line.size() >= 2 && line.substr(line.size() - 2) == "%\n");

    // The number read back is a percentage; halved, its whole part is the dash
    // count (allowing for the rounding to six digits).
    constexpr std::string_view tail = " ergaenzen sich zu ";
    std::size_t tail_at = line.rfind(tail);
    std::string number(line.substr(tail_at + tail.size()));
    number.resize(number.size() - 2);
    char *end = nullptr;
    double shown = std::strtod(number.c_str(), &end);
    check(*end == '\0' && shown >= 0.0 && shown <= 100.0);
    auto half = [](double v) { return static_cast<std::size_t>(std::floor(v)) / 2; };
    check(dashes == half(shown) || dashes == half(shown * (1 - 5e-6)));

    // Swapping the names changes nothing but their order.
    std::ostringstream swapped;
    write_result(swapped, names[1], names[0], compatibility_percent(names[1], names[0]));
    check(swapped.str() == names[1] + " und " + names[0] + std::string(line.substr(tail_at)) +
                               std::string(bar) + "\n");
    return 0;
}
