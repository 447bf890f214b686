// web/platform.cpp - the console on a web page: output, lines and the pause through its terminal.
#include "platform.h"
#include "score.h"

#include <emscripten.h>

#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <streambuf>
#include <string_view>

namespace
{

// The page's side (web/page.js).  The program waits in the two EM_ASYNC_JS
// functions: ASYNCIFY unwinds the stack from main down to them, hands control
// back to the browser, and winds it up again once the page resolves the
// promise.

// Hands bytes that the program wrote to the terminal, copied, since the
// program's memory may be reused or grow before the terminal has read them.
EM_JS(void, page_write, (const char *bytes, int size),
      { Module.page.write(HEAPU8.slice(bytes, bytes + size)); });

// Waits for the next whole line the person typed and gives its size in bytes,
// without the line end.
EM_ASYNC_JS(int, page_line_size, (), { return await Module.page.lineSize(); });

// Copies the first `size` bytes of that line (all of them, unless memory ran
// short) and takes the line off the page's queue.
EM_JS(void, page_take_line, (char *into, int size),
      { HEAPU8.set(Module.page.takeLine().subarray(0, size), into); });

// Waits for one key.
EM_ASYNC_JS(void, page_key, (), { await Module.page.key(); });

// Standard output: buffered, and handed to the page on every flush, so that a
// prompt shows at once and a long line goes out in a few large writes.
class page_output : public std::streambuf
{
  public:
    page_output()
    {
        setp(buffer_, buffer_ + sizeof buffer_);
    }

  protected:
    int_type overflow(int_type c) override
    {
        sync();
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }

    int sync() override
    {
        if (pptr() != pbase())
            page_write(pbase(), static_cast<int>(pptr() - pbase()));
        setp(buffer_, buffer_ + sizeof buffer_);
        return 0;
    }

    std::streamsize xsputn(const char *text, std::streamsize size) override
    {
        if (size < static_cast<std::streamsize>(sizeof buffer_))
            return std::streambuf::xsputn(text, size);
        sync();
        page_write(text, static_cast<int>(size)); // a long name in one piece
        return size;
    }

  private:
    char buffer_[4096];
};

// The terminal's lines, one per read as a terminal hands them out: whatever
// was typed or pasted beyond a line stays on the page for a later read, so
// nothing fetched beyond the line is there to drop.
class page_lines : public line_source
{
  public:
    Name read_line() override
    {
        auto size = static_cast<std::size_t>(page_line_size());
        // malloc rather than new: this run-time cannot catch bad_alloc, and
        // where memory runs short the name keeps what fits, as on Linux.
        char *bytes = nullptr;
        while (size > 0 && (bytes = static_cast<char *>(std::malloc(size))) == nullptr)
            size /= 2;
        lines_.emplace_back(bytes);
        page_take_line(bytes, static_cast<int>(size));
        std::string_view text(bytes, size);
        return {text, value_total(text)};
    }

  private:
    struct release {
        void operator()(char *bytes) const
        {
            std::free(bytes);
        }
    };
    std::deque<std::unique_ptr<char, release>> lines_; // every line handed out, kept for the run
};

page_output output;

} // namespace

void platform_start()
{
    std::cout.rdbuf(&output);
}

std::unique_ptr<line_source> standard_input()
{
    return std::make_unique<page_lines>();
}

void platform_pause()
{
    std::cout << pause_text;
    std::cout.flush();
    page_key();
    std::cout << '\n';
    std::cout.flush();
}
