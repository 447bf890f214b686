// linux/line_memory.cpp - line memory: a short line on the heap, a long one in huge pages.
//
// Fresh memory is most of what a long name costs: each page the kernel hands
// out is a fault.  Transparent huge pages make that one fault per 2 MiB, and a
// region that grows is moved by its page tables, not byte by byte.
#include "line_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace
{

constexpr std::size_t heap_size = std::size_t{64} << 10;
// Standard input opened with O_DIRECT is read straight into the line, and the
// kernel may refuse a direct read into memory that is not aligned to the
// device's logical block (at most a page).  Each read lands where the ones
// before it ended: whole buffers (a file system block, so whole logical
// blocks) from the start, unless one came back short at the end of the file,
// which leaves the offset just as unaligned.  So an aligned start is enough.
constexpr std::size_t direct_alignment = 4096;
constexpr std::size_t huge_page = std::size_t{2} << 20;

// `size` rounded up to whole huge pages; 0 where that does not fit a size_t.
std::size_t whole_huge_pages(std::size_t size)
{
    return size > SIZE_MAX - huge_page ? 0 : (size + huge_page - 1) & ~(huge_page - 1);
}

// A region of `size` bytes (whole huge pages) that starts on a huge page
// boundary; nullptr where there is no address space for it.
char *huge_region(std::size_t size)
{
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

// Growth in large steps first, for few moves, then smaller ones where an
// address-space limit refuses them, and last just what is needed: the number
// of times the capacity, as a numerator over a denominator.
struct growth {
    std::size_t times, over;
};
constexpr growth steps[] = {{8, 1}, {2, 1}, {3, 2}, {0, 1}};

// The size that `step` gives a line of `capacity` that needs `needed` bytes,
// in whole huge pages; 0 where that does not fit a size_t.
std::size_t grown_size(std::size_t capacity, std::size_t needed, growth step)
{
    std::size_t base = capacity / step.over;
    if (step.times != 0 && base > SIZE_MAX / step.times)
        return 0;
    std::size_t grown = base * step.times;
    return whole_huge_pages(grown > needed ? grown : needed);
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
        data_ = static_cast<char *>(std::aligned_alloc(direct_alignment, heap_size));
        capacity_ = data_ ? heap_size : 0;
        return data_ != nullptr;
    }
    std::size_t tried = 0;
    for (growth step : steps) {
        std::size_t capacity = grown_size(capacity_, needed, step);
        if (capacity == 0 || capacity == tried)
            continue;
        tried = capacity;
        if (grow(capacity, used))
            return true;
    }
    return false;
}

// A region grows where it lies if the addresses after it are free, or else
// moves as a whole: either way it never needs its old size twice, so a line
// can take up all that an address-space limit leaves.  Huge pages align the
// move's target where the kernel aligns large anonymous regions.
bool line_memory::grow(std::size_t capacity, std::size_t used)
{
    if (capacity_ <= heap_size) {
        char *region = huge_region(capacity);
        if (!region)
            return false;
        if (used > 0)
            std::memcpy(region, data_, used);
        std::free(data_);
        data_ = region;
    } else {
        void *moved = mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED)
            return false;
        data_ = static_cast<char *>(moved);
        madvise(data_, capacity, MADV_HUGEPAGE);
    }
    capacity_ = capacity;
    return true;
}
