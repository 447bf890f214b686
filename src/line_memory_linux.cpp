// line_memory_linux.cpp - line memory: a short line on the heap, a long one in huge pages.
//
// Fresh memory is most of what a long name costs: each page the kernel hands
// out is a fault.  Transparent huge pages make that one fault per 2 MiB, and a
// region that grows is moved by its page tables, not byte by byte.
#include "line_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace
{

constexpr std::size_t heap_size = std::size_t{64} << 10;
constexpr std::size_t huge_page = std::size_t{2} << 20;

std::size_t whole_huge_pages(std::size_t size)
{
    return size > SIZE_MAX - huge_page ? 0 : (size + huge_page - 1) & ~(huge_page - 1);
}

// Address space for `size` bytes (whole huge pages) that starts on a huge
// page boundary; nullptr where there is none to be had.
char *huge_region(std::size_t size)
{
    if (size == 0 || size > SIZE_MAX - huge_page)
        return nullptr;
    void *got =
        mmap(nullptr, size + huge_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (got == MAP_FAILED)
        return nullptr;
    auto start = reinterpret_cast<std::uintptr_t>(got);
    std::uintptr_t aligned = (start + huge_page - 1) & ~(huge_page - 1);
    if (aligned > start)
        munmap(got, aligned - start);
    if (std::size_t tail = huge_page - (aligned - start))
        munmap(reinterpret_cast<char *>(aligned + size), tail);
    auto region = reinterpret_cast<char *>(aligned);
    madvise(region, size, MADV_HUGEPAGE);
    return region;
}

} // namespace

line_memory::~line_memory()
{
    if (capacity_ > heap_size)
        munmap(data_, capacity_);
    else
        std::free(data_);
}

bool line_memory::reserve(std::size_t needed, std::size_t used)
{
    if (needed <= capacity_)
        return true;
    if (capacity_ == 0 && needed <= heap_size) {
        data_ = static_cast<char *>(std::malloc(heap_size));
        capacity_ = data_ ? heap_size : 0;
        return data_ != nullptr;
    }
    // Eightfold growth means few moves; where that much address space cannot
    // be had, exactly what is needed may still do.
    std::size_t grown = capacity_ <= SIZE_MAX / 8 ? std::max(needed, 8 * capacity_) : needed;
    for (std::size_t capacity : {whole_huge_pages(grown), whole_huge_pages(needed)}) {
        char *region = huge_region(capacity);
        if (!region)
            continue;
        if (capacity_ <= heap_size) {
            if (used > 0)
                std::memcpy(region, data_, used);
            std::free(data_);
        } else if (mremap(data_, capacity_, capacity_, MREMAP_MAYMOVE | MREMAP_FIXED, region) ==
                   MAP_FAILED) {
            munmap(region, capacity);
            continue;
        }
        data_ = region;
        capacity_ = capacity;
        return true;
    }
    return false;
}
