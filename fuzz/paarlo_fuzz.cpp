// paarlo_fuzz.cpp - libFuzzer target: every kind of input, against a model of the drop rule.
//
// Input layout: byte 0 picks the buffer size (1 to 256), byte 1 the kind of
// input and whether a CR before the line feed is dropped, byte 2 which bring
// fails (0: none), byte 3 seeds how much each bring gets; the rest is
// everything that arrives on standard input.
#include "dialogue.h"
#include "report.h"
#include "score.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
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

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Standard input of one kind.  Every bring's result is logged for the model.
struct stream {
    enum kind { fetches, looked_pipe, file } how;
    std::string_view data;
    std::size_t at = 0;
    std::uint32_t state;
    unsigned fail_at; // the bring that fails, counting from 1; 0: none
    std::vector<std::ptrdiff_t> log;

    std::ptrdiff_t bring(char *buffer, std::size_t size)
    {
        std::size_t n = std::min(size, data.size() - at);
        if (how != file) { // a pipe holds any part of what is still to come
            state = state * 1103515245u + 12345u;
            n = std::min(n, 1 + (state >> 16) % (3 * size + 1));
        }
        std::ptrdiff_t got = log.size() + 1 == fail_at ? -1 : static_cast<std::ptrdiff_t>(n);
        data.substr(at).copy(buffer, got > 0 ? n : 0);
        if (how != looked_pipe && got > 0)
            at += n;
        log.push_back(got);
        return got;
    }

    void settle(std::size_t kept, std::size_t brought)
    {
        if (how == looked_pipe)
            at += kept;
        else if (how == file)
            at -= brought - kept;
    }

    input_device device(std::size_t buffer_size)
    {
        std::size_t ask = how == fetches ? buffer_size : buffer_size * (1 + state % 7);
        return {[this](char *b, std::size_t n) { return bring(b, n); }, ask,
                [this](std::size_t kept, std::size_t brought) { settle(kept, brought); }};
    }
};

// The drop rule, by itself: each bring that got k bytes is a run of fetches of
// the buffer size from where the input stood, the last one cut at k.  A line
// ends in the fetch that holds its line feed; the input then stands where that
// fetch ended, and the rest of what was brought is dropped.
struct model_result {
    std::vector<std::string> names;
    std::size_t at = 0;
};

model_result model(std::string_view data, const std::vector<std::ptrdiff_t> &log,
                   std::size_t buffer_size, bool strip_cr, int lines)
{
    model_result r;
    std::size_t next = 0;
    bool failed = false;
    for (int line = 0; line < lines; ++line) {
        std::string name;
        bool ended = false;
        while (!failed && !ended) {
            check(next < log.size());
            std::ptrdiff_t got = log[next++];
            if (got <= 0) {
                failed = true;
                break;
            }
            std::string_view burst = data.substr(r.at, static_cast<std::size_t>(got));
            std::size_t start = 0;
            for (; start < burst.size() && !ended; start += buffer_size) {
                std::string_view fetch = burst.substr(start, buffer_size);
                std::size_t newline = fetch.find('\n');
                ended = newline != std::string_view::npos;
                name += fetch.substr(0, newline);
                if (ended)
                    r.at += start + fetch.size();
            }
            if (!ended)
                r.at += burst.size();
        }
        if (ended && strip_cr && !name.empty() && name.back() == '\r')
            name.pop_back();
        failed = failed || !ended;
        r.names.push_back(name);
    }
    return r;
}

// Reads `lines` lines of the stream as the program would, and checks them
// and where the input stands against the model.
std::vector<std::string> read_and_check(stream &s, std::size_t buffer_size, bool strip_cr,
                                        int lines)
{
    auto in = read_lines(s.device(buffer_size), buffer_size, strip_cr);
    std::vector<std::string> names;
    for (int line = 0; line < lines; ++line)
        names.emplace_back(in->read_line());
    model_result want = model(s.data, s.log, buffer_size, strip_cr, lines);
    check(names == want.names);
    check(s.at == want.at);
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    if (size < 4)
        return 0;
    std::string_view data(reinterpret_cast<const char *>(bytes) + 4, size - 4);
    std::size_t buffer_size = 1 + std::size_t{bytes[0]};
    auto how = static_cast<stream::kind>(bytes[1] % 3);
    bool strip_cr = bytes[1] & 0x80;
    constexpr int lines = 3;

    // Every kind against the model; a file read in large pieces against the
    // same file read one buffer at a time.
    stream s{how, data, 0, bytes[3], bytes[2], {}};
    std::vector<std::string> names = read_and_check(s, buffer_size, strip_cr, lines);
    if (how == stream::file && bytes[2] == 0) {
        stream by_buffers{stream::file, data, 0, 0, 0, {}};
        auto in = read_lines(
            {[&](char *b, std::size_t n) { return by_buffers.bring(b, n); }, buffer_size, {}},
            buffer_size, strip_cr);
        for (const std::string &name : names)
            check(in->read_line() == name);
        check(by_buffers.at == s.at);
    }

    // The whole dialogue over the same kind of input: introduction and both
    // prompts, the names the model gave, the result line and the bar.
    stream again{how, data, 0, bytes[3], bytes[2], {}};
    auto in = read_lines(again.device(buffer_size), buffer_size, strip_cr);
    std::ostringstream out;
    run_dialogue(*in, out);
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
