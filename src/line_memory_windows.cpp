// line_memory_windows.cpp - line memory from the C library's heap.
#include "line_memory.h"

#include <algorithm>
#include <cstdlib>

line_memory::~line_memory()
{
    std::free(data_);
}

bool line_memory::reserve(std::size_t needed, std::size_t)
{
    if (needed <= capacity_)
        return true;
    // Eightfold growth means few moves of a long line; where that much cannot
    // be had, exactly what is needed may still do.
    for (std::size_t capacity : {std::max(needed, 8 * capacity_), needed}) {
        if (void *moved = std::realloc(data_, capacity)) {
            data_ = static_cast<char *>(moved);
            capacity_ = capacity;
            return true;
        }
    }
    return false;
}
