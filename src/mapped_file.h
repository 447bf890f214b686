// mapped_file.h - a regular file read in place: each line a view into a mapping of the file.
#pragma once

#include "line_source.h"

// Lines of the regular file open as `fd`, from its present offset, as fetches
// of buffer_size bytes would give them; after each line the file offset is
// where those fetches would have left it.  Nothing is copied.  Where the file
// cannot be mapped, its lines are read through `fetch` instead.
std::unique_ptr<line_source> mapped_file_source(int fd, std::size_t buffer_size,
                                                fetch_function fetch);
