// paarlo_fuzz.cpp - libFuzzer target: the whole dialogue over any input, cut into any fetches.
//
// Input layout: byte 0 picks the buffer size (1 to 256), byte 1 seeds how much
// each fetch brings (a pipe may hand over less than the buffer holds), the
// rest is everything that arrives on standard input.
#include "dialogue.h"
#include "report.h"
#include "score.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace
{

struct cut_input {
    std::string_view data;
    std::uint32_t state;

    std::ptrdiff_t fetch(char *buffer, std::size_t size)
    {
        if (data.empty())
            return 0;
        state = state * 1103515245u + 12345u;
        std::size_t n = 1 + (state >> 16) % size;
        n = std::min(n, data.size());
        data.copy(buffer, n);
        data.remove_prefix(n);
        return static_cast<std::ptrdiff_t>(n);
    }
};

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    if (size < 2)
        return 0;
    std::string_view stream(reinterpret_cast<const char *>(bytes) + 2, size - 2);
    cut_input source{stream, bytes[1]};
    input in;
    in.fetch = [&source](char *b, std::size_t n) { return source.fetch(b, n); };
    in.buffer_size = 1 + std::size_t{bytes[0]};
    std::ostringstream out;
    run_dialogue(in, out);
    std::string text = out.str();

    // Introduction and both prompts, then the result line and the bar.
    std::string head =
        std::string(introduction) + "\n" + std::string(first_prompt) + std::string(second_prompt);
    check(starts_with(text, head));
    std::string_view rest = std::string_view(text).substr(head.size());
    check(rest.size() >= 51 && rest.back() == '\n');
    std::string_view bar = rest.substr(rest.size() - 51, 50);
    std::size_t dashes = bar.find_first_not_of('-');
    dashes = dashes == std::string_view::npos ? 50 : dashes;
    check(bar.find_first_not_of('_', dashes) == std::string_view::npos);
    std::string_view line = rest.substr(0, rest.size() - 51);
    check(line.size() >= 2 && line.substr(line.size() - 2) == "%\n");

    // The first name is the input up to its first line feed, less a CR before it.
    std::string_view first = stream.substr(0, stream.find('\n'));
    if (first.size() < stream.size() && !first.empty() && first.back() == '\r')
        first.remove_suffix(1);
    check(starts_with(line, std::string(first) + " und "));
    constexpr std::string_view tail = " ergaenzen sich zu ";
    std::size_t tail_at = line.rfind(tail);
    check(tail_at != std::string_view::npos && tail_at >= first.size() + 5);
    std::string_view second = line.substr(first.size() + 5, tail_at - first.size() - 5);
    check(second.find('\n') == std::string_view::npos);
    check(stream.find(second) != std::string_view::npos);

    // The number read back is a percentage; halved, its whole part is the dash
    // count (allowing for the rounding to six digits).
    std::string number(line.substr(tail_at + tail.size()));
    number.resize(number.size() - 2);
    char *end = nullptr;
    double shown = std::strtod(number.c_str(), &end);
    check(*end == '\0' && shown >= 0.0 && shown <= 100.0);
    auto half = [](double v) { return static_cast<std::size_t>(std::floor(v)) / 2; };
    check(dashes == half(shown) || dashes == half(shown * (1 - 5e-6)));

    // Swapping the names changes nothing but their order.
    std::ostringstream swapped;
    write_result(swapped, second, first, compatibility_percent(second, first));
    check(swapped.str() == std::string(second) + " und " + std::string(first) +
                               std::string(line.substr(tail_at)) + std::string(bar) + "\n");
    return 0;
}
