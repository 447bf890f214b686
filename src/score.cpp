// score.cpp - turns the bytes of two names into the compatibility percentage.
#include "score.h"
#include "sine.h"

#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

// Sum of (byte ^ 0x80) over the text, modulo 2^32.  Flipping the top bit maps a
// signed byte s to s + 128 as an unsigned byte, which the SSE2 sum of absolute
// differences adds up sixteen at a time.
std::uint32_t biased_total(std::string_view text)
{
    auto p = reinterpret_cast<const unsigned char *>(text.data());
    std::size_t n = text.size();
    std::uint64_t total = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_xor_si128(v, bias), zero));
    }
    alignas(16) std::uint64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), acc);
    total = lanes[0] + lanes[1];
#endif
    for (; i < n; ++i)
        total += static_cast<unsigned char>(p[i] ^ 0x80u);
    return static_cast<std::uint32_t>(total);
}

// Character values of the text: sum of (signed byte - 32) = sum of (byte ^ 0x80) - 160 per
// byte, all in unsigned arithmetic so that the wrap-around is defined.
std::uint32_t value_total(std::string_view text)
{
    return biased_total(text) - 160u * static_cast<std::uint32_t>(text.size());
}

} // namespace

std::int32_t character_sum(std::string_view first, std::string_view second)
{
    // The conversion to a signed type is modulo 2^32 since C++20.
    return static_cast<std::int32_t>(value_total(first) + value_total(second));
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
