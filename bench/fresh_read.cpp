// fresh_read.cpp - the yardstick for long names: standard input read into fresh huge-page memory.
//
//     fresh_read FETCH SIZE
//
// Reads standard input to its end, FETCH bytes per read(2), into one region
// of SIZE bytes (rounded up to 2 MiB) mapped for the run with transparent huge
// pages, as a name is kept; writes nothing.  All a program that keeps a name
// of SIZE bytes must at least do.
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    std::size_t fetch = std::strtoull(argv[1], nullptr, 10);
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    std::size_t size =
        (std::strtoull(argv[2], nullptr, 10) + fetch + huge_page - 1) & ~(huge_page - 1);
    void *region = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fetch == 0 || region == MAP_FAILED)
        return 1;
    madvise(region, size, MADV_HUGEPAGE);
    auto *into = static_cast<char *>(region);
    for (std::size_t at = 0; at + fetch <= size;) {
        ssize_t got = read(STDIN_FILENO, into + at, fetch);
        if (got <= 0)
            return got < 0;
        at += static_cast<std::size_t>(got);
    }
    return 0;
}
