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

// How a kind of input hands over its bytes.  The run-time fills its buffer by
// fetches of at most buffer_size bytes, each as much as there is at that
// moment; a device may bring more at once where it can leave the input as
// those fetches would have.
struct input_device {
    // Stores at most `size` bytes at `buffer`; returns how many, 0 at the end
    // of input, a negative number on a read error.  Bringing fewer than asked
    // for is a fetch that met the end of what there was.
    std::function<std::ptrdiff_t(char *buffer, std::size_t size)> bring;
    // The most one bring asks for, in whole buffers; more than one only where
    // `settle` can undo what buffer-sized fetches would not have taken.
    std::size_t ask = 0;
    // Of the `brought` bytes of the last bring, the first `kept` are what
    // buffer-sized fetches would have taken: the rest must stay for the next
    // line.  Left empty where every bring takes no more than one fetch would.
    std::function<void(std::size_t kept, std::size_t brought)> settle;
};

// Lines of the device, whose run-time buffer holds buffer_size bytes.
// strip_cr: a CR before the line feed is dropped (where the run-time's text
// mode has not done it already).
std::unique_ptr<line_source> read_lines(input_device device, std::size_t buffer_size,
                                        bool strip_cr);
