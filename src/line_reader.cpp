// line_reader.cpp - lines as buffer-sized fetches give them; what the fetch took beyond
// a line is dropped.
#include "line_reader.h"

#include "line_memory.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>

namespace
{

class line_reader : public line_source
{
  public:
    line_reader(std::unique_ptr<byte_input> input, std::size_t buffer_size, bool strip_cr)
        : input_(std::move(input)), buffer_size_(buffer_size), strip_cr_(strip_cr),
          // Whole buffers, so that a read that got all it asked for ends where
          // a fetch would have ended.
          max_read_(std::max(input_->max_read() / buffer_size, std::size_t{1}) * buffer_size)
    {
    }

    Name read_line() override
    {
        if (failed_)
            return {};
        try {
            return read_into(lines_.emplace_back());
        } catch (const std::exception &) {
            failed_ = true; // no memory even for the line's record
            return {};
        }
    }

  private:
    Name read_into(line_memory &line)
    {
        std::size_t size = 0;        // bytes of this line read so far
        std::size_t fetch_start = 0; // where the run-time's present fetch began
        for (;;) {
            if (!line.reserve(size + buffer_size_, size)) {
                failed_ = true; // a name larger than memory keeps what fitted
                return {line.data(), size};
            }
            std::size_t room = (line.capacity() - size) / buffer_size_ * buffer_size_;
            std::size_t ask = std::min(max_read_, room);
            std::ptrdiff_t got = input_->read(line.data() + size, ask);
            if (got <= 0) {
                failed_ = true;
                return {line.data(), size};
            }
            auto count = static_cast<std::size_t>(got);
            auto newline = static_cast<const char *>(std::memchr(line.data() + size, '\n', count));
            if (!newline) {
                size += count;
                if (count < ask)
                    fetch_start = size; // the fetch met the end: the next begins here
                continue;
            }
            auto length = static_cast<std::size_t>(newline - line.data());
            // The fetch that brought the line feed ends one buffer after it
            // began, or where the read ended if that comes first.
            std::size_t fetch_end =
                fetch_start + ((length - fetch_start) / buffer_size_ + 1) * buffer_size_;
            input_->give_back(std::min(fetch_end, size + count) - size, count);
            Name text(line.data(), length);
            if (strip_cr_ && !text.empty() && text.back() == '\r')
                text.remove_suffix(1);
            return text;
        }
    }

    std::unique_ptr<byte_input> input_;
    std::size_t buffer_size_;
    bool strip_cr_;
    std::size_t max_read_;
    bool failed_ = false;
    std::deque<line_memory> lines_; // what read_line handed out, kept for the run
};

} // namespace

std::unique_ptr<line_source> read_lines(std::unique_ptr<byte_input> input, std::size_t buffer_size,
                                        bool strip_cr)
{
    return std::make_unique<line_reader>(std::move(input), buffer_size, strip_cr);
}
