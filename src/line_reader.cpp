// line_reader.cpp - lines as buffer-sized fetches give them, the rest of each last fetch dropped.
#include "line_memory.h"
#include "line_source.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>

namespace
{

class line_reader : public line_source
{
  public:
    line_reader(input_device device, std::size_t buffer_size, bool strip_cr)
        : device_(std::move(device)), buffer_size_(buffer_size), strip_cr_(strip_cr)
    {
        // Whole buffers, so that a bring that got all it asked for ends on a
        // fetch's edge.
        device_.ask = std::max(device_.ask / buffer_size_, std::size_t{1}) * buffer_size_;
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
        std::size_t size = 0;   // bytes brought for this line so far
        std::size_t origin = 0; // where the present run of full fetches began
        for (;;) {
            if (!line.reserve(size + buffer_size_, size)) {
                failed_ = true; // a name larger than memory keeps what fitted
                return {line.data(), size};
            }
            std::size_t room = (line.capacity() - size) / buffer_size_ * buffer_size_;
            std::size_t ask = std::min(device_.ask, room);
            std::ptrdiff_t got = device_.bring(line.data() + size, ask);
            if (got <= 0) {
                failed_ = true;
                return {line.data(), size};
            }
            auto count = static_cast<std::size_t>(got);
            const char *fresh = line.data() + size;
            auto newline = static_cast<const char *>(std::memchr(fresh, '\n', count));
            if (!newline) {
                settle(count, count);
                size += count;
                if (count < ask)
                    origin = size; // a short fetch: the next one starts here
                continue;
            }
            auto length = static_cast<std::size_t>(newline - line.data());
            // The fetch that brought the line feed ends at the next edge of the
            // buffer, or where the bytes brought end if that comes first.
            std::size_t edge = origin + ((length - origin) / buffer_size_ + 1) * buffer_size_;
            settle(std::min(edge, size + count) - size, count);
            Name text(line.data(), length);
            if (strip_cr_ && !text.empty() && text.back() == '\r')
                text.remove_suffix(1);
            return text;
        }
    }

    void settle(std::size_t kept, std::size_t brought)
    {
        if (device_.settle)
            device_.settle(kept, brought);
    }

    input_device device_;
    std::size_t buffer_size_;
    bool strip_cr_;
    bool failed_ = false;
    std::deque<line_memory> lines_; // what read_line handed out, kept for the run
};

} // namespace

std::unique_ptr<line_source> read_lines(input_device device, std::size_t buffer_size, bool strip_cr)
{
    return std::make_unique<line_reader>(std::move(device), buffer_size, strip_cr);
}
