// dialogue.cpp - asks for the two names and reports how well they go together.
#include "dialogue.h"

#include "report.h"
#include "score.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Reads up to the first line feed.  Each fetch lands straight in the name, so a
// long line costs one copy; the bytes a fetch brought beyond the line feed are
// cut off, which empties the input buffer as the run-time's purge would.
Name read_line(input &in)
{
    Name line;
    if (in.failed)
        return line;
    bool ended = false;
    try {
        while (!ended) {
            std::size_t used = line.size();
            if (line.capacity() - used < in.buffer_size)
                line.reserve(std::max(2 * line.capacity(), used + in.buffer_size));
            line.resize(used + in.buffer_size);
            std::ptrdiff_t got = in.fetch(line.data() + used, in.buffer_size);
            if (got <= 0) {
                line.resize(used);
                in.failed = true;
                break;
            }
            auto count = static_cast<std::size_t>(got);
            auto newline = static_cast<const char *>(std::memchr(line.data() + used, '\n', count));
            ended = newline != nullptr;
            line.resize(ended ? static_cast<std::size_t>(newline - line.data()) : used + count);
        }
    } catch (const std::bad_alloc &) {
        // A name larger than memory keeps what fitted; the input counts as failed.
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
