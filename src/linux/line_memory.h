// linux/line_memory.h - the memory the line reader reads one line into: it grows without
// copying where it can (linux/line_memory.cpp).
#pragma once

#include <cstddef>

class line_memory
{
  public:
    line_memory() = default;
    line_memory(const line_memory &) = delete;
    line_memory &operator=(const line_memory &) = delete;
    ~line_memory();

    char *data() const
    {
        return data_;
    }
    std::size_t capacity() const
    {
        return capacity_;
    }

    // Makes room for at least `needed` bytes, keeping the first `used`; false
    // where that much memory cannot be had.  Where more is refused it asks
    // for less, down to `needed`.
    bool reserve(std::size_t needed, std::size_t used);

  private:
    char *data_ = nullptr;
    std::size_t capacity_ = 0;
    bool mapped_ = false; // data_ is a region of its own (mmap), not on the heap
};
