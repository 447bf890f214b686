// linux/line_reader.h - lines read the way the run-time's buffered fetches give them.
#pragma once

#include "line_source.h"

#include <cstddef>
#include <memory>

// Where the reader's bytes come from.  The run-time fills its buffer by
// fetches of at most one buffer each, as much as there is at that moment.
// An input that can undo a read may read more at once, then give back what
// those fetches would not have taken.
class byte_input
{
  public:
    virtual ~byte_input() = default;
    // Stores at most `size` bytes at `buffer`; returns how many, 0 at the end
    // of input, a negative number on a read error.  Fewer than asked for is a
    // fetch that met the end of what there was.
    virtual std::ptrdiff_t read(char *buffer, std::size_t size) = 0;
    // The most one read may ask for, rounded down to whole buffers; more than
    // one buffer only where give_back can undo the rest.  0: one buffer.
    virtual std::size_t max_read() const
    {
        return 0;
    }
    // Of the last read's `got` bytes, only the first `consumed` are what
    // buffer-sized fetches would have taken: the rest is left for the next line.
    virtual void give_back(std::size_t /*consumed*/, std::size_t /*got*/) {}
};

// Lines of `input`, whose run-time buffer holds buffer_size bytes.  strip_cr:
// a CR before the line feed is dropped (where the run-time's text mode has not
// done it already).
std::unique_ptr<line_source> read_lines(std::unique_ptr<byte_input> input, std::size_t buffer_size,
                                        bool strip_cr);
