// windows/platform.cpp - standard input and the pause on Windows, through msvcrt itself.
#include "platform.h"
#include "score.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

namespace
{

// Lines as msvcrt's own fgets reads them, in text mode (CR LF already turned
// into LF, Ctrl-Z the end of a file), with msvcrt's own fflush(stdin) after
// each line to drop what its buffer fetched beyond it.  The run-time does the
// buffering, so what is dropped is exactly what it fetched, for every kind of
// input.
class crt_lines : public line_source
{
  public:
    Name read_line() override
    {
        if (ended_)
            return {};
        std::string_view text;
        try {
            text = read_into(lines_.emplace_back());
        } catch (const std::exception &) {
            ended_ = true; // no memory even for the line's record
        }
        std::fflush(stdin);
        return {text, value_total(text)};
    }

  private:
    // Large reads, so that a long line takes few calls and few moves.
    static constexpr std::size_t first_chunk = 64 * 1024;
    static constexpr std::size_t largest_chunk = std::size_t{1} << 30;

    // Room for the next chunk behind the line's first `size` bytes, filled
    // with line feeds (see line_end): as large as the line so far, or where
    // that much cannot be had, half as large.  0 where neither can.
    static std::size_t make_room(std::vector<char> &line, std::size_t size)
    {
        std::size_t chunk = size < first_chunk ? first_chunk : size;
        if (chunk > largest_chunk)
            chunk = largest_chunk;
        for (std::size_t room : {chunk, chunk / 2}) {
            try {
                line.reserve(size + room); // exactly this much: a vector does not round up
                line.resize(size + room, '\n');
                return room;
            } catch (const std::exception &) {
            }
        }
        return 0;
    }

    std::string_view read_into(std::vector<char> &line)
    {
        std::size_t size = 0; // bytes of the line so far
        for (;;) {
            std::size_t chunk = make_room(line, size);
            if (chunk == 0) {
                ended_ = true; // a line larger than memory keeps what fitted
                return {line.data(), size};
            }
            char *fresh = line.data() + size;
            if (!std::fgets(fresh, static_cast<int>(chunk), stdin)) {
                ended_ = true; // end of input or a read error, and nothing read
                return {line.data(), size};
            }
            bool complete = false;
            std::size_t count = line_end(fresh, chunk, complete);
            size += count;
            if (complete || count + 1 < chunk) {
                // A short read without its line feed met the end or an error;
                // msvcrt may forget that on the flush, this reader does not.
                ended_ = !complete;
                return {line.data(), size};
            }
        }
    }

    // fgets gives no length, and a line may hold NUL bytes.  Before the read,
    // every byte of the chunk is a line feed.  fgets stores at most chunk - 1
    // bytes, stops after a line feed of the input and puts a NUL behind what it
    // stored.  So the first line feed in the chunk is either the input's, with
    // that NUL right after it, or the first byte of filler behind the NUL.
    static std::size_t line_end(const char *chunk_start, std::size_t chunk, bool &complete)
    {
        auto found = static_cast<const char *>(std::memchr(chunk_start, '\n', chunk));
        if (!found) { // the chunk is full and the line goes on
            complete = false;
            return chunk - 1;
        }
        auto at = static_cast<std::size_t>(found - chunk_start);
        complete = at + 1 < chunk && chunk_start[at + 1] == '\0';
        return complete ? at : at - 1;
    }

    bool ended_ = false;
    std::deque<std::vector<char>> lines_; // every line handed out, kept for the run
};

} // namespace

void platform_start() {}

std::unique_ptr<line_source> standard_input()
{
    return std::make_unique<crt_lines>();
}

void platform_pause()
{
    std::cout.flush();
    std::fflush(stdout);
    static_cast<void>(std::system("PAUSE"));
}
