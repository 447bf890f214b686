// mapped_file_linux.cpp - regular files read in place, safe against a file cut short meanwhile.
#include "mapped_file.h"

#include <algorithm>
#include <csignal>
#include <list>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr std::size_t no_cut = static_cast<std::size_t>(-1);

// One mapping: `view` is the file from a line's start, `base` the page-aligned
// start of the mapping.  `cut` is where, from `view`, pages were found gone.
struct region {
    char *base = nullptr;
    std::size_t length = 0;
    const char *view = nullptr;
    volatile std::size_t cut = no_cut;
};

// Every mapping there is, for the SIGBUS handler.  Changed only between
// touches of mapped bytes, so a fault never meets it half-changed.
std::list<region> regions;

std::size_t page_size()
{
    static const auto size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Another process has cut the file short (or the disk failed to give a page):
// the pages from the one touched on read as zeros, and the cut is noted.
void page_lost(int, siginfo_t *info, void *)
{
    auto at = static_cast<char *>(info->si_addr);
    for (region &r : regions) {
        if (at < r.base || at >= r.base + r.length)
            continue;
        auto page = r.base + (static_cast<std::size_t>(at - r.base) & ~(page_size() - 1));
        void *zeros = mmap(page, static_cast<std::size_t>(r.base + r.length - page), PROT_READ,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros == MAP_FAILED)
            break;
        std::size_t from_view = page > r.view ? static_cast<std::size_t>(page - r.view) : 0;
        if (from_view < r.cut)
            r.cut = from_view;
        return;
    }
    // Not one of ours: the fault recurs and ends the program as it would have.
    signal(SIGBUS, SIG_DFL);
}

void catch_lost_pages()
{
    static bool done = false;
    if (done)
        return;
    struct sigaction action = {};
    action.sa_sigaction = page_lost;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
    done = true;
}

std::size_t size_from(int fd, off_t start)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= start)
        return 0;
    return static_cast<std::size_t>(st.st_size - start);
}

class mapped_file : public line_source
{
  public:
    mapped_file(int fd, std::size_t buffer_size, fetch_function fetch)
        : fd_(fd), buffer_size_(buffer_size), fetch_(std::move(fetch))
    {
        catch_lost_pages();
    }

    mapped_file(const mapped_file &) = delete;
    mapped_file &operator=(const mapped_file &) = delete;

    ~mapped_file() override
    {
        for (auto r : mine_) {
            munmap(r->base, r->length);
            regions.erase(r);
        }
    }

    Name read_line() override
    {
        if (fallback_)
            return fallback_->read_line();
        if (failed_)
            return {};
        off_t start = lseek(fd_, 0, SEEK_CUR);
        if (start < 0)
            return fall_back();
        region *r = nullptr;
        // Fetches run on from the line's start until one comes back short at
        // the file's end as it was then; a file that has grown since is read
        // on by fetches that start there.
        std::size_t origin = 0;
        for (;;) {
            std::size_t available = size_from(fd_, start);
            if (available <= origin)
                return finish(r, start, origin, origin, false);
            if (!map(r, start, available)) {
                if (r)
                    return finish(r, start, origin, origin, false);
                return fall_back();
            }
            std::string_view bytes(r->view, available);
            line_span span = find_line(bytes.substr(origin), buffer_size_);
            std::size_t length = origin + span.length;
            if (r->cut < length + span.ended) {
                // Cut short while it was read: the line ends where the file now does.
                length = std::min({length, static_cast<std::size_t>(r->cut),
                                   size_from(fd_, start)});
                return finish(r, start, length, length, false);
            }
            if (span.ended)
                return finish(r, start, length, origin + span.next, true);
            origin = available;
        }
    }

  private:
    Name fall_back()
    {
        fallback_ = buffered_source(fetch_, buffer_size_, true);
        return fallback_->read_line();
    }

    // Maps the file from `start` for `length` bytes, in place of r's mapping.
    bool map(region *&r, off_t start, std::size_t length)
    {
        std::size_t skip = static_cast<std::size_t>(start) & (page_size() - 1);
        void *base =
            mmap(nullptr, skip + length, PROT_READ, MAP_SHARED, fd_, start - off_t(skip));
        if (base == MAP_FAILED)
            return false;
        if (!r) {
            mine_.push_back(regions.emplace(regions.end()));
            r = &*mine_.back();
        } else {
            munmap(r->base, r->length);
        }
        r->base = static_cast<char *>(base);
        r->length = skip + length;
        r->view = r->base + skip;
        r->cut = no_cut;
        return true;
    }

    // The line is `length` bytes from the start; the input goes on at `next`.
    Name finish(const region *r, off_t start, std::size_t length, std::size_t next, bool ended)
    {
        failed_ = !ended;
        lseek(fd_, start + off_t(next), SEEK_SET);
        return r ? without_cr({r->view, length}, ended) : Name{};
    }

    int fd_;
    std::size_t buffer_size_;
    fetch_function fetch_;
    bool failed_ = false;
    std::unique_ptr<line_source> fallback_;
    std::vector<std::list<region>::iterator> mine_;
};

} // namespace

std::unique_ptr<line_source> mapped_file_source(int fd, std::size_t buffer_size,
                                                fetch_function fetch)
{
    return std::make_unique<mapped_file>(fd, buffer_size, std::move(fetch));
}
