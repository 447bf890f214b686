// score.h - the compatibility score of two names.
#pragma once

#include <cstdint>
#include <string_view>

// Adds up every byte of both names, each read as a signed 8-bit value minus 32;
// the total wraps modulo 2^32.
std::int32_t character_sum(std::string_view first, std::string_view second);

// |sin(character_sum)| * 100: a percentage from 0 to 100.
double compatibility_percent(std::string_view first, std::string_view second);

// |sin(sum)| * 100, the percentage that a character sum gives.
double percent_of_sum(std::int32_t sum);
