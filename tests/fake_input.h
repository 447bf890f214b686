// fake_input.h - test-only: standard input in memory as the line reader reads it (a pipe in
// pieces, a regular file), and the lines glibc itself gives over the same input, shared by
// the unit tests and the fuzz target.
#pragma once

#include "linux/line_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdio_ext.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

constexpr std::size_t no_error = static_cast<std::size_t>(-1);

// A pipe or a socket: the bytes arrive in pieces (one write each, say), and a
// read takes at most what is left of one piece.  From piece number
// `error_before` on (from 0; no_error: none) every read fails.
struct fake_pipe {
    std::vector<std::string> pieces;
    std::size_t error_before = no_error;
    std::size_t next = 0, offset = 0; // the piece to come, and how much of it was read
    std::size_t at = 0, reads = 0;    // bytes read in all, and reads made

    std::ptrdiff_t read(char *buffer, std::size_t size)
    {
        ++reads;
        if (next == error_before)
            return -1;
        if (next == pieces.size())
            return 0;
        std::size_t n = pieces[next].copy(buffer, size, offset);
        offset += n;
        at += n;
        if (offset == pieces[next].size())
            ++next, offset = 0;
        return static_cast<std::ptrdiff_t>(n);
    }
};

// A regular file: a read brings as much as is asked for while the file lasts
// and moves the offset on; bytes read can be given back by moving it back.
// `grows` is appended, as by another process, just after the first read that
// meets the end of the file.  A read that would pass the offset `error_at`
// stops short there, and one that starts there fails, as at a bad block.
struct fake_file {
    std::string data;
    std::string grows = "";
    std::size_t error_at = no_error;
    std::size_t at = 0; // the offset
    std::size_t reads = 0;

    std::ptrdiff_t read(char *buffer, std::size_t size)
    {
        ++reads;
        if (at == error_at)
            return -1;
        std::size_t n = data.copy(buffer, std::min(size, error_at - at), at);
        at += n;
        if (n < size && at != error_at)
            data += std::exchange(grows, "");
        return static_cast<std::ptrdiff_t>(n);
    }
};

// The pipe as the reader's input: one fetch at a time, so there is never
// anything to give back.
class fake_pipe_input : public byte_input
{
  public:
    explicit fake_pipe_input(fake_pipe &p) : pipe_(p) {}

    std::ptrdiff_t read(char *buffer, std::size_t size) override
    {
        return pipe_.read(buffer, size);
    }
    void give_back(std::size_t consumed, std::size_t got) override
    {
        if (consumed != got)
            std::abort();
    }

  private:
    fake_pipe &pipe_;
};

// The line reader over the pipe.
inline std::unique_ptr<line_source> over(fake_pipe &source, std::size_t buffer_size = 4096,
                                         bool strip_cr = true)
{
    return read_lines(std::make_unique<fake_pipe_input>(source), buffer_size, strip_cr);
}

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

// The character values of `name` added up as the score defines them, byte by
// byte: each a signed 8-bit value minus 32, modulo 2^32.
inline std::uint32_t values_of(std::string_view name)
{
    std::uint32_t total = 0;
    for (char c : name)
        total += static_cast<std::uint32_t>(static_cast<signed char>(c) - 32);
    return total;
}

// Lines of an input, their character values, and how far the input was read after each.
struct lines_read {
    std::vector<std::string> names;
    std::vector<std::uint32_t> values;
    std::vector<std::size_t> offsets;

    bool operator==(const lines_read &) const = default;
};

// What the reader gives over `input` (fake_file or fake_pipe, as `reader` reads it).
template <class Input>
lines_read reader_lines(Input &input, std::unique_ptr<line_source> reader, int lines)
{
    lines_read got;
    for (int line = 0; line < lines; ++line) {
        Name name = reader->read_line();
        got.names.emplace_back(name.text);
        got.values.push_back(name.values);
        got.offsets.push_back(input.at);
    }
    return got;
}

// The same lines as glibc gives them, with their values added up apart from the
// reader (values_of): a stream made with fopencookie over the
// input, its buffer set to buffer_size, read with getline and emptied with
// __fpurge after each line.  Once a read has failed or met the end, the
// stream's error or end flag (which __fpurge leaves) makes every later getline
// fail without reading.
template <class Input>
lines_read glibc_lines(Input &input, std::size_t buffer_size, bool strip_cr, int lines)
{
    cookie_io_functions_t io = {};
    io.read = [](void *cookie, char *buffer, std::size_t size) -> ssize_t {
        return static_cast<Input *>(cookie)->read(buffer, size);
    };
    FILE *f = fopencookie(&input, "r", io);
    if (!f)
        std::abort();
    std::vector<char> buffer(buffer_size);
    if (setvbuf(f, buffer.data(), _IOFBF, buffer_size) != 0)
        std::abort();
    lines_read got;
    char *line = nullptr;
    std::size_t size = 0;
    for (int i = 0; i < lines; ++i) {
        ssize_t length = getline(&line, &size, f);
        __fpurge(f);
        std::string name = length > 0 ? std::string(line, static_cast<std::size_t>(length)) : "";
        if (!name.empty() && name.back() == '\n') {
            name.pop_back();
            if (strip_cr && !name.empty() && name.back() == '\r')
                name.pop_back();
        }
        got.names.push_back(name);
        got.values.push_back(values_of(name));
        got.offsets.push_back(input.at);
    }
    std::free(line);
    std::fclose(f);
    return got;
}
