// line_memory.cpp - line memory on the heap, for a platform without a line memory of its own.
#include "line_memory.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

line_memory::~line_memory()
{
    std::free(data_);
}

// Doubling, for few copies, or where that is refused, just what is needed.
bool line_memory::reserve(std::size_t needed, std::size_t /*used: realloc keeps every byte*/)
{
    if (needed <= capacity_)
        return true;
    std::size_t doubled = capacity_ > SIZE_MAX / 2 ? needed : capacity_ * 2;
    for (std::size_t capacity : {doubled > needed ? doubled : needed, needed}) {
        if (void *grown = std::realloc(data_, capacity)) {
            data_ = static_cast<char *>(grown);
            capacity_ = capacity;
            return true;
        }
    }
    return false;
}
