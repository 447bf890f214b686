// paarlo_fuzz.cpp - libFuzzer target: the reader against glibc's own getline and __fpurge.
//
// Input layout: byte 0 picks the buffer size (1 to 256), byte 1 the kind of
// input (pieces as a pipe brings them, or a file read in large reads) and
// whether a CR before the line feed is dropped, byte 2 where every read fails
// (0: nowhere; else, less one, the piece of a pipe, or the byte of a file, at
// which the error lies), byte 3 seeds the sizes of the pieces, or how many
// buffers one read of a file may take; the rest is everything that arrives on
// standard input.
//
// The names the reader must give are what glibc itself gives: a stream made
// with fopencookie over the same input, its buffer set to the same size, read
// with getline and emptied with __fpurge after each line.
#include "dialogue.h"
#include "linux/line_reader.h"
#include "report.h"
#include "score.h"
#include "tests/fake_input.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The pieces a pipe brings: sizes from a seed, from one byte to three buffers.
std::vector<std::string> pieces(std::string_view data, std::uint32_t seed, std::size_t buffer_size)
{
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < data.size();) {
        seed = seed * 1103515245u + 12345u;
        std::size_t n = 1 + (seed >> 16) % (3 * buffer_size);
        pieces.emplace_back(data.substr(at, n));
        at += n;
    }
    return pieces;
}

// Standard input as one fuzz input makes it, fresh for each run over it: a
// file read in reads of up to 7 buffers, or a pipe.
struct standard_input {
    bool is_file;
    std::size_t buffer_size, max_read;
    fake_file file;
    fake_pipe pipe;

    standard_input(const std::uint8_t *bytes, std::string_view data, std::size_t buffer)
        : is_file(bytes[1] & 1), buffer_size(buffer),
          max_read(buffer * (1 + bytes[3] % 7)), file{std::string(data), "", error(bytes[2])},
          pipe{pieces(data, bytes[3], buffer), error(bytes[2])}
    {
    }
    static std::size_t error(std::uint8_t at)
    {
        return at ? at - std::size_t{1} : no_error;
    }

    std::unique_ptr<line_source> reader(bool strip_cr)
    {
        if (is_file)
            return read_lines(std::make_unique<fake_file_input>(file, max_read), buffer_size,
                              strip_cr);
        return read_lines(std::make_unique<fake_pipe_input>(pipe), buffer_size, strip_cr);
    }
    lines_read by_reader(bool strip_cr, int lines)
    {
        auto lines_of = reader(strip_cr);
        return is_file ? reader_lines(file, std::move(lines_of), lines)
                       : reader_lines(pipe, std::move(lines_of), lines);
    }
    lines_read by_glibc(bool strip_cr, int lines)
    {
        return is_file ? glibc_lines(file, buffer_size, strip_cr, lines)
                       : glibc_lines(pipe, buffer_size, strip_cr, lines);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    if (size < 4)
        return 0;
    std::string_view data(reinterpret_cast<const char *>(bytes) + 4, size - 4);
    std::size_t buffer_size = 1 + std::size_t{bytes[0]};
    bool strip_cr = bytes[1] & 0x80;
    constexpr int lines = 3;

    // The names, and where the input is left after each, as glibc has them.
    lines_read got = standard_input(bytes, data, buffer_size).by_reader(strip_cr, lines);
    check(got == standard_input(bytes, data, buffer_size).by_glibc(strip_cr, lines));
    const std::vector<std::string> &names = got.names;

    // The whole dialogue over the same kind of input: introduction and both
    // prompts, the names glibc gave, the result line and the bar.
    standard_input again(bytes, data, buffer_size);
    auto reader = again.reader(strip_cr);
    std::ostringstream out;
    run_dialogue(*reader, out);
    std::string text = out.str();
    std::string head =
        std::string(introduction) + "\n" + std::string(first_prompt) + std::string(second_prompt);
    check(std::string_view(text).starts_with(head + names[0] + " und " + names[1] +
                                             " ergaenzen sich zu "));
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
