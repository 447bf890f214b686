// fake_input.h - test-only: a regular file in memory as the line reader reads it, shared by the
// unit tests and the fuzz target.
#pragma once

#include "line_reader.h"

#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>

// A regular file: a read brings as much as is asked for while the file lasts
// and moves the offset on; bytes read can be given back by moving it back.
// `grows` is appended, as by another process, just after the first read that
// meets the end of the file.
struct fake_file {
    std::string data;
    std::string grows = "";
    std::size_t at = 0; // the offset
    std::size_t reads = 0;

    std::ptrdiff_t read(char *buffer, std::size_t size)
    {
        ++reads;
        std::size_t n = data.copy(buffer, size, at);
        at += n;
        if (n < size)
            data += std::exchange(grows, "");
        return static_cast<std::ptrdiff_t>(n);
    }
};

// The file as the reader's input, in reads of up to max_read bytes (0: one
// buffer), given back in part as the program's own file input does.
class fake_file_input : public byte_input
{
  public:
    fake_file_input(fake_file &f, std::size_t max_read) : file_(f), max_read_(max_read) {}

    std::ptrdiff_t read(char *buffer, std::size_t size) override
    {
        return file_.read(buffer, size);
    }
    std::size_t max_read() const override
    {
        return max_read_;
    }
    void give_back(std::size_t consumed, std::size_t got) override
    {
        // More than the last read brought cannot be given back: a fault of the
        // reader, which would hand bytes out twice.
        if (consumed > got || got > file_.at)
            std::abort();
        file_.at -= got - consumed;
    }

  private:
    fake_file &file_;
    std::size_t max_read_;
};
