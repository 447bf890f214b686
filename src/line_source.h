// line_source.h - standard input as the dialogue reads it: one line at a time.
#pragma once

#include "name.h"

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
