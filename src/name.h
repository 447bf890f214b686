// name.h - one name as it was typed, and its character values added up.
#pragma once

#include <cstdint>
#include <string_view>

// One line of standard input without its line end, bytes exactly as they
// arrived (the line source that read it keeps them for the whole run), and
// value_total of those bytes (score.h), which a reader may add up piece by
// piece while the bytes are fresh from the read.
struct Name {
    std::string_view text;
    std::uint32_t values = 0;
};
