// linux/line_memory.cpp - line memory: a short line on the heap, a long one in huge pages.
//
// Fresh memory is most of what a long name costs: each page the kernel hands
// out is a fault.  Transparent huge pages make that one fault per 2 MiB, and a
// region that grows is moved by its page tables, not byte by byte.  Under an
// address-space limit that refuses what it asks for, the line asks for less,
// down to the whole pages it needs.
#include "linux/line_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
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
constexpr std::size_t page = 4096; // what the kernel maps in
constexpr std::size_t huge_page = std::size_t{2} << 20;

// `size` rounded up to a multiple of `unit` (a power of two); 0 where that
// does not fit a size_t.
std::size_t whole(std::size_t size, std::size_t unit)
{
    return size > SIZE_MAX - unit ? 0 : (size + unit - 1) & ~(unit - 1);
}

// A region of `size` bytes (whole huge pages) that starts on a huge page
// boundary; nullptr where there is no address space for it and the huge page
// it takes to align it.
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

// A region of `size` bytes (whole pages) wherever the kernel puts it: the
// last resort, when even the huge page of slack is refused.
char *plain_region(std::size_t size)
{
    void *got = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return got == MAP_FAILED ? nullptr : static_cast<char *>(got);
}

// Growth in large steps first, for few moves, then smaller ones where an
// address-space limit refuses them, then just what is needed in whole huge
// pages, and last in whole pages: the number of times the capacity, as a
// numerator over a denominator, and the unit the size is rounded to.
struct growth {
    std::size_t times, over, unit;
};
constexpr growth steps[] = {
    {8, 1, huge_page}, {2, 1, huge_page}, {3, 2, huge_page}, {0, 1, huge_page}, {0, 1, page}};

// The size that `step` gives a line of `capacity` that needs `needed` bytes;
// 0 where that does not fit a size_t.
std::size_t grown_size(std::size_t capacity, std::size_t needed, growth step)
{
    std::size_t base = capacity / step.over;
    if (step.times != 0 && base > SIZE_MAX / step.times)
        return 0;
    std::size_t grown = base * step.times;
    return whole(grown > needed ? grown : needed, step.unit);
}

// A fresh block of `capacity` bytes on the heap; nullptr where that is refused.
// malloc grows the heap by 128 KiB more than it needs (M_TOP_PAD), which an
// address-space limit may not leave, while the block itself still fits: where
// it refuses, it is asked again without that padding, from then on.  Where it
// refuses even then, the free memory at the top of the heap is given back to
// the system, for the region the line takes instead: at the tightest limits at
// which the program runs, that is all there is.
char *heap_block(std::size_t capacity)
{
    void *block = std::aligned_alloc(direct_alignment, capacity);
    if (!block && mallopt(M_TOP_PAD, 0) == 1)
        block = std::aligned_alloc(direct_alignment, capacity);
    if (!block)
        malloc_trim(0);
    return static_cast<char *>(block);
}

// The line's `used` bytes, from `data` (a region of `old` bytes, or on the heap
// where `old` is 0), in a region of `capacity` bytes (whole pages; huge ones and
// aligned to them where `huge`); nullptr where that is refused.  A region grows where it lies if
// the addresses after it are free, or else moves as a whole: either way it never needs its old size
// twice, so a line can take up all that an address-space limit leaves.  Huge pages align the move's
// target where the kernel aligns large anonymous regions.
char *region(std::size_t capacity, bool huge, char *data, std::size_t old, std::size_t used)
{
    if (old > 0) {
        void *moved = mremap(data, old, capacity, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED)
            return nullptr;
        madvise(moved, capacity, MADV_HUGEPAGE);
        return static_cast<char *>(moved);
    }
    char *fresh = huge ? huge_region(capacity) : plain_region(capacity);
    if (fresh) { // the line moves off the heap, which gets its block back
        if (used > 0)
            std::memcpy(fresh, data, used);
        std::free(data);
    }
    return fresh;
}

} // namespace

line_memory::~line_memory()
{
    if (mapped_)
        munmap(data_, capacity_);
    else
        std::free(data_);
}

// A line of up to heap_size bytes lives on the heap, in one block of that
// size, any longer one in a region of its own.  Where the heap refuses that
// block (an address-space limit that leaves less), a short line too takes a
// region, down to the pages it needs, which grows without needing its old size
// twice: grown on the heap, a line would be copied to a larger block at each
// step, with the old one still beside it.
bool line_memory::reserve(std::size_t needed, std::size_t used)
{
    if (needed <= capacity_)
        return true;
    if (capacity_ == 0 && needed <= heap_size) {
        if (char *block = heap_block(heap_size)) {
            data_ = block;
            capacity_ = heap_size;
            return true;
        }
    }
    std::size_t tried = 0;
    for (growth step : steps) {
        std::size_t capacity = grown_size(capacity_, needed, step);
        if (capacity == 0 || capacity == tried)
            continue;
        tried = capacity;
        char *grown =
            region(capacity, step.unit == huge_page, data_, mapped_ ? capacity_ : 0, used);
        if (grown) {
            data_ = grown;
            capacity_ = capacity;
            mapped_ = true;
            return true;
        }
    }
    return false;
}
