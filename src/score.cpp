// score.cpp - turns the bytes of two names into the compatibility percentage.
#include "score.h"
#include "sine.h"

#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define PAARLO_WIDE 1
#endif

namespace
{

#if defined(PAARLO_WIDE)
// The steps of add_biased below with wider blocks, for processors that have
// them: once a read has left a line's bytes in the cache, the pass is bound by
// the processor, and a gigabyte takes about 35 ms in blocks of 16 bytes, 20 in
// blocks of 32 (AVX2) and 15 in blocks of 64 (AVX-512).  Each stops before the
// first step of four blocks that holds a line feed, or where too few bytes are
// left for one, and returns how far it got.
template <bool to_line_end>
__attribute__((target("avx2"))) std::size_t add_biased_avx2(const unsigned char *p, std::size_t n,
                                                            std::uint64_t &total)
{
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i line_feed = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc = zero;
    std::size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        const __m256i *at = reinterpret_cast<const __m256i *>(p + i);
        __m256i v0 = _mm256_loadu_si256(at), v1 = _mm256_loadu_si256(at + 1);
        __m256i v2 = _mm256_loadu_si256(at + 2), v3 = _mm256_loadu_si256(at + 3);
        if (to_line_end) {
            __m256i found = _mm256_or_si256(
                _mm256_or_si256(_mm256_cmpeq_epi8(v0, line_feed), _mm256_cmpeq_epi8(v1, line_feed)),
                _mm256_or_si256(_mm256_cmpeq_epi8(v2, line_feed),
                                _mm256_cmpeq_epi8(v3, line_feed)));
            if (_mm256_movemask_epi8(found) != 0)
                break;
        }
        __m256i s01 = _mm256_add_epi64(_mm256_sad_epu8(_mm256_xor_si256(v0, bias), zero),
                                       _mm256_sad_epu8(_mm256_xor_si256(v1, bias), zero));
        __m256i s23 = _mm256_add_epi64(_mm256_sad_epu8(_mm256_xor_si256(v2, bias), zero),
                                       _mm256_sad_epu8(_mm256_xor_si256(v3, bias), zero));
        acc = _mm256_add_epi64(acc, _mm256_add_epi64(s01, s23));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), acc);
    total += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    return i;
}

template <bool to_line_end>
__attribute__((target("avx512bw"))) std::size_t
add_biased_avx512(const unsigned char *p, std::size_t n, std::uint64_t &total)
{
    const __m512i bias = _mm512_set1_epi8(static_cast<char>(0x80));
    const __m512i line_feed = _mm512_set1_epi8('\n');
    const __m512i zero = _mm512_setzero_si512();
    __m512i acc = zero;
    std::size_t i = 0;
    for (; i + 256 <= n; i += 256) {
        const __m512i *at = reinterpret_cast<const __m512i *>(p + i);
        __m512i v0 = _mm512_loadu_si512(at), v1 = _mm512_loadu_si512(at + 1);
        __m512i v2 = _mm512_loadu_si512(at + 2), v3 = _mm512_loadu_si512(at + 3);
        if (to_line_end &&
            (_mm512_cmpeq_epi8_mask(v0, line_feed) | _mm512_cmpeq_epi8_mask(v1, line_feed) |
             _mm512_cmpeq_epi8_mask(v2, line_feed) | _mm512_cmpeq_epi8_mask(v3, line_feed)) != 0)
            break;
        __m512i s01 = _mm512_add_epi64(_mm512_sad_epu8(_mm512_xor_si512(v0, bias), zero),
                                       _mm512_sad_epu8(_mm512_xor_si512(v1, bias), zero));
        __m512i s23 = _mm512_add_epi64(_mm512_sad_epu8(_mm512_xor_si512(v2, bias), zero),
                                       _mm512_sad_epu8(_mm512_xor_si512(v3, bias), zero));
        acc = _mm512_add_epi64(acc, _mm512_add_epi64(s01, s23));
    }
    alignas(64) std::uint64_t lanes[8];
    _mm512_store_si512(lanes, acc);
    for (std::uint64_t lane : lanes)
        total += lane;
    return i;
}
#endif

// Adds (byte ^ 0x80) over the bytes of `text` to `total`: all of them, or where
// `to_line_end`, those before its first line feed; returns how many it added.
// Flipping the top bit maps a signed byte s to s + 128 as an unsigned byte,
// which the SSE2 sum of absolute differences adds up sixteen at a time; the
// search for the line feed looks at the same sixteen bytes in the same pass.
template <bool to_line_end> std::size_t add_biased(std::string_view text, std::uint64_t &total)
{
    auto p = reinterpret_cast<const unsigned char *>(text.data());
    std::size_t n = text.size();
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
#if defined(PAARLO_WIDE)
    if (__builtin_cpu_supports("avx512bw"))
        i = add_biased_avx512<to_line_end>(p, n, total);
    if (__builtin_cpu_supports("avx2"))
        i += add_biased_avx2<to_line_end>(p + i, n - i, total);
#endif
    // Four blocks a step, one test for a line feed in all of them: the pass then
    // keeps up with the read that fills the cache, where a step of sixteen bytes
    // did not.  Blocks from one with a line feed on are left to the loops below.
    for (; i + 64 <= n; i += 64) {
        const __m128i *at = reinterpret_cast<const __m128i *>(p + i);
        __m128i v0 = _mm_loadu_si128(at), v1 = _mm_loadu_si128(at + 1);
        __m128i v2 = _mm_loadu_si128(at + 2), v3 = _mm_loadu_si128(at + 3);
        if (to_line_end) {
            __m128i found = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v0, line_feed), _mm_cmpeq_epi8(v1, line_feed)),
                _mm_or_si128(_mm_cmpeq_epi8(v2, line_feed), _mm_cmpeq_epi8(v3, line_feed)));
            if (_mm_movemask_epi8(found) != 0)
                break;
        }
        __m128i s01 = _mm_add_epi64(_mm_sad_epu8(_mm_xor_si128(v0, bias), zero),
                                    _mm_sad_epu8(_mm_xor_si128(v1, bias), zero));
        __m128i s23 = _mm_add_epi64(_mm_sad_epu8(_mm_xor_si128(v2, bias), zero),
                                    _mm_sad_epu8(_mm_xor_si128(v3, bias), zero));
        acc = _mm_add_epi64(acc, _mm_add_epi64(s01, s23));
    }
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        if (to_line_end && _mm_movemask_epi8(_mm_cmpeq_epi8(v, line_feed)) != 0)
            break; // the bytes before it are the loop's below
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_xor_si128(v, bias), zero));
    }
    alignas(16) std::uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), acc);
    total += lanes[0] + lanes[1];
#endif
    for (; i < n && !(to_line_end && p[i] == '\n'); ++i)
        total += static_cast<unsigned char>(p[i] ^ 0x80u);
    return i;
}

// Character values from the biased total of `count` bytes: sum of (signed byte - 32) = sum of
// (byte ^ 0x80) - 160 per byte, all in unsigned arithmetic so that the wrap-around is defined.
std::uint32_t values(std::uint64_t biased, std::size_t count)
{
    return static_cast<std::uint32_t>(biased) - 160u * static_cast<std::uint32_t>(count);
}

// Two names' totals as their character sum: modulo 2^32, read as a signed number (the
// conversion to a signed type is modulo 2^32 since C++20).
std::int32_t sum_of_totals(std::uint32_t first, std::uint32_t second)
{
    return static_cast<std::int32_t>(first + second);
}

} // namespace

std::uint32_t value_total(std::string_view text)
{
    std::uint64_t biased = 0;
    std::size_t count = add_biased<false>(text, biased);
    return values(biased, count);
}

std::size_t line_end_and_values(std::string_view piece, std::uint32_t &total)
{
    std::uint64_t biased = 0;
    std::size_t end = add_biased<true>(piece, biased);
    total += values(biased, end);
    return end;
}

std::int32_t character_sum(std::string_view first, std::string_view second)
{
    return sum_of_totals(value_total(first), value_total(second));
}

std::int32_t character_sum(const Name &first, const Name &second)
{
    return sum_of_totals(first.values, second.values);
}

double percent_of_sum(std::int32_t sum)
{
    // One sine of the program's own: the same digits on every platform.
    return std::fabs(reduced_sine(static_cast<double>(sum))) * 100.0;
}

double compatibility_percent(std::string_view first, std::string_view second)
{
    return percent_of_sum(character_sum(first, second));
}

double compatibility_percent(const Name &first, const Name &second)
{
    return percent_of_sum(character_sum(first, second));
}
