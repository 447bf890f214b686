// score.h - the compatibility score of two names.
#pragma once

#include "name.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// The character values of `text` added up modulo 2^32: each byte read as a
// signed 8-bit value minus 32.  The totals of a text's pieces add up to the
// whole text's.
std::uint32_t value_total(std::string_view text);

// Where `piece` has its first line feed (piece.size() where it has none), with
// the value_total of the bytes before it added to `total`: the search and the
// sum in one pass, for a reader that adds up a line as its bytes arrive.
std::size_t line_end_and_values(std::string_view piece, std::uint32_t &total);

// Adds up every byte of both names, each read as a signed 8-bit value minus 32;
// the total wraps modulo 2^32.  Names read by a line source come with their
// totals, which are not added up again.
std::int32_t character_sum(std::string_view first, std::string_view second);
std::int32_t character_sum(const Name &first, const Name &second);

// |sin(character_sum)| * 100: a percentage from 0 to 100.
double compatibility_percent(std::string_view first, std::string_view second);
double compatibility_percent(const Name &first, const Name &second);

// |sin(sum)| * 100, the percentage that a character sum gives.
double percent_of_sum(std::int32_t sum);
