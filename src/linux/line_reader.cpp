// linux/line_reader.cpp - lines as buffer-sized fetches give them; what the fetch took beyond
// a line is dropped.
#include "linux/line_reader.h"

#include "linux/line_memory.h"
#include "score.h"

#include <algorithm>
#include <cstdint>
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
    // Each read's bytes are searched for the line feed and added up in one pass, while they are
    // still in the cache; nothing past the line feed is added.
    Name read_into(line_memory &line)
    {
        std::size_t size = 0;        // bytes of this line read so far
        std::size_t fetch_start = 0; // where the run-time's present fetch began
        std::uint32_t values = 0;    // of the line's bytes read so far
        for (;;) {
            if (!line.reserve(size + buffer_size_, size)) {
                failed_ = true; // a name larger than memory keeps what fitted
                return {{line.data(), size}, values};
            }
            std::size_t room = (line.capacity() - size) / buffer_size_ * buffer_size_;
            std::size_t ask = std::min(max_read_, room);
            std::ptrdiff_t got = input_->read(line.data() + size, ask);
            if (got <= 0) {
                failed_ = true;
                return {{line.data(), size}, values};
            }
            auto count = static_cast<std::size_t>(got);
            std::size_t before = line_end_and_values({line.data() + size, count}, values);
            if (before == count) {
                size += count;
                if (count < ask)
                    fetch_start = size; // the fetch met the end: the next begins here
                continue;
            }
            std::size_t length = size + before;
            // The fetch that brought the line feed ends one buffer after it
            // began, or where the read ended if that comes first.
            std::size_t fetch_end =
                fetch_start + ((length - fetch_start) / buffer_size_ + 1) * buffer_size_;
            input_->give_back(std::min(fetch_end, size + count) - size, count);
            std::string_view text(line.data(), length);
            if (strip_cr_ && !text.empty() && text.back() == '\r') {
                text.remove_suffix(1);
                values -= value_total("\r"); // added with the bytes before it
            }
            return {text, values};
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
