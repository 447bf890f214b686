// buffered_source.cpp - lines read one buffer-sized fetch at a time, the rest of each fetch dropped.
#include "line_source.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <string>

namespace
{

// Makes room for at least `needed` bytes.  A line grows eightfold: memory is
// only reserved until it is written, and fewer moves mean fewer copies of a
// long name.  Where that much cannot be had, twice as much may still do.
void grow(std::string &line, std::size_t needed)
{
    std::size_t capacity = line.capacity();
    if (capacity <= line.max_size() / 8) {
        try {
            line.reserve(std::max(needed, 8 * capacity));
            return;
        } catch (const std::bad_alloc &) {
        }
    }
    line.reserve(std::max(needed, 2 * capacity)); // past max_size: length_error
}

class buffered : public line_source
{
  public:
    buffered(fetch_function fetch, std::size_t buffer_size, bool strip_cr)
        : fetch_(std::move(fetch)), buffer_size_(buffer_size), strip_cr_(strip_cr)
    {
    }

    Name read_line() override
    {
        if (failed_)
            return {};
        bool ended = false;
        std::string *line = nullptr;
        try {
            line = &lines_.emplace_back();
            // Not zeroed: a short run costs no more than a bare process.
            if (!buffer_)
                buffer_ = std::make_unique_for_overwrite<char[]>(buffer_size_);
            while (!ended) {
                std::ptrdiff_t got = fetch_(buffer_.get(), buffer_size_);
                if (got <= 0) {
                    failed_ = true;
                    break;
                }
                line_span span =
                    find_line({buffer_.get(), static_cast<std::size_t>(got)}, buffer_size_);
                if (line->capacity() - line->size() < span.length)
                    grow(*line, line->size() + span.length);
                line->append(buffer_.get(), span.length);
                ended = span.ended;
            }
        } catch (const std::exception &) {
            // A name larger than memory (bad_alloc, or length_error past
            // max_size) keeps what fitted; the input counts as failed.
            failed_ = true;
        }
        return line ? without_cr(*line, ended && strip_cr_) : Name{};
    }

  private:
    fetch_function fetch_;
    std::size_t buffer_size_;
    bool strip_cr_;
    bool failed_ = false;
    std::unique_ptr<char[]> buffer_;
    std::deque<std::string> lines_; // what read_line handed out, kept for the run
};

} // namespace

std::unique_ptr<line_source> buffered_source(fetch_function fetch, std::size_t buffer_size,
                                             bool strip_cr)
{
    return std::make_unique<buffered>(std::move(fetch), buffer_size, strip_cr);
}

line_span find_line(std::string_view bytes, std::size_t buffer_size)
{
    const void *newline =
        bytes.empty() ? nullptr : std::memchr(bytes.data(), '\n', bytes.size());
    if (!newline)
        return {bytes.size(), bytes.size(), false};
    auto length = static_cast<std::size_t>(static_cast<const char *>(newline) - bytes.data());
    // The fetch that brought the line feed ends at the next edge of the buffer,
    // or where the bytes end if they end before it.
    std::size_t edge = (length / buffer_size + 1) * buffer_size;
    return {length, std::min(edge, bytes.size()), true};
}
