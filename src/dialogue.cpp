// dialogue.cpp - asks for the two names and reports how well they go together.
#include "dialogue.h"

#include "report.h"
#include "score.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

namespace
{

// How much one fetch asks for where the source can take back what a fetch of
// the run-time's buffer size would not have brought: fewer, larger reads.
constexpr std::size_t seekable_fetch = std::size_t{1} << 20;

// Makes room for at least `needed` bytes.  A line grows eightfold: memory is
// only reserved until it is written, and fewer moves mean fewer copies of a
// long name.  Where that much cannot be had, twice as much may still do.
void grow(Name &line, std::size_t needed)
{
    std::size_t capacity = line.capacity();
    if (capacity <= line.max_size() / 8) {
        try {
            line.reserve(std::max(needed, 8 * capacity));
            return;
        } catch (const std::bad_alloc &) {
        }
    }
    line.reserve(std::max(needed, 2 * capacity)); // past max_size: length_error
}

// Reads up to the first line feed.  Each fetch fills the input buffer; its
// bytes up to the line feed go into the name and the rest is dropped, which is
// what the run-time's purge of standard input does.
Name read_line(input &in)
{
    Name line;
    if (in.failed)
        return line;
    bool ended = false;
    try {
        std::size_t left = in.left ? in.left() : 0;
        if (left > 0) {
            try {
                line.reserve(left); // one allocation, no moves, for a long line
            } catch (const std::exception &) {
            }
        }
        // Not zeroed, and no larger than what is left: a short line costs little.
        std::size_t buffer_size = in.buffer_size;
        if (in.give_back)
            buffer_size = std::max(in.buffer_size, std::min(left + 1, seekable_fetch));
        auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
        while (!ended) {
            std::ptrdiff_t got = in.fetch(buffer.get(), buffer_size);
            if (got <= 0) {
                in.failed = true;
                break;
            }
            auto count = static_cast<std::size_t>(got);
            auto newline = static_cast<const char *>(std::memchr(buffer.get(), '\n', count));
            std::size_t take = newline ? static_cast<std::size_t>(newline - buffer.get()) : count;
            if (line.capacity() - line.size() < take)
                grow(line, line.size() + take);
            line.append(buffer.get(), take);
            if (!newline)
                continue;
            ended = true;
            // A buffer of the run-time's size would have stopped at the first
            // edge after the line feed; a seekable source takes back the rest.
            if (in.give_back) {
                std::size_t fetched = line.size() + count - take;
                std::size_t edge = (line.size() / in.buffer_size + 1) * in.buffer_size;
                if (edge < fetched)
                    in.give_back(fetched - edge);
            }
        }
    } catch (const std::exception &) {
        // A name larger than memory (bad_alloc, or length_error past max_size)
        // keeps what fitted; the input counts as failed.
        in.failed = true;
    }
    if (ended && in.strip_cr && !line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

Name read_name(input &in, std::ostream &out, std::string_view prompt)
{
    out << prompt;
    out.flush();
    return read_line(in);
}

void run_dialogue(input &in, std::ostream &out)
{
    out << introduction << '\n';
    out.flush();
    Name first = read_name(in, out, first_prompt);
    Name second = read_name(in, out, second_prompt);
    double percent = compatibility_percent(first, second);
    write_result(out, first, second, percent);
}
