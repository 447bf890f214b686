// line_source.h - standard input as the dialogue reads it: one line at a time.
#pragma once

#include "name.h"

#include <cstddef>
#include <functional>
#include <memory>

// Standard input, a line at a time.  Whatever the run-time's input buffer would
// have fetched beyond a line is dropped, so nothing fetched early reaches the
// next line.
class line_source
{
  public:
    virtual ~line_source() = default;
    // The next line without its line feed, valid as long as the source.  At the
    // end of input or on a read error the line holds what came before, and every
    // later line is empty.
    virtual Name read_line() = 0;
};

// Stores at most `size` bytes at `buffer`; returns how many, 0 at the end of
// input, a negative number on a read error.
using fetch_function = std::function<std::ptrdiff_t(char *buffer, std::size_t size)>;

// Lines read through a buffer of buffer_size bytes, filled by one fetch at a
// time, as the run-time's standard input is.  strip_cr: a CR before the line
// feed is dropped (where the run-time's text mode has not done it already).
std::unique_ptr<line_source> buffered_source(fetch_function fetch, std::size_t buffer_size,
                                             bool strip_cr);

// Where a line ends in bytes that one run of fetches brings, each fetch
// buffer_size bytes and the last one shorter where the bytes end.
struct line_span {
    std::size_t length; // the line's bytes, without the line feed
    std::size_t next;   // where those fetches leave the input: the rest is dropped
    bool ended;         // a line feed ended the line
};
line_span find_line(std::string_view bytes, std::size_t buffer_size);

// The line less the CR before its line feed, where there is one to drop.
inline Name without_cr(Name line, bool strip)
{
    if (strip && !line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}
