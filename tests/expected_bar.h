// expected_bar.h - test-only: the bar that must follow a result, worked out from its dashes.
#pragma once

#include <cstddef>
#include <string>

// `dashes` dashes, then underscores up to 50, then the line end.
inline std::string expected_bar(int dashes)
{
    auto count = static_cast<std::size_t>(dashes);
    return std::string(count, '-') + std::string(50 - count, '_') + "\n";
}
