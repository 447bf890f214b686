// report.cpp - the result line and the 50-character bar under it.
#include "report.h"

#include <charconv>
#include <cstdio>

namespace
{

constexpr int bar_width = 50;

} // namespace

std::string format_percent(double percent)
{
    char digits[32];
#if defined(__cpp_lib_to_chars)
    // to_chars ignores the locale and gives the same digits on every platform.
    auto end =
        std::to_chars(digits, digits + sizeof digits, percent, std::chars_format::general, 6).ptr;
    return std::string(digits, end);
#else
    // A library without floating-point to_chars: printf's %g is the same
    // format, and the program never leaves the "C" locale, whose point is '.'.
    int size = std::snprintf(digits, sizeof digits, "%.6g", percent);
    return std::string(digits, static_cast<std::size_t>(size));
#endif
}

void write_result(std::ostream &out, std::string_view first, std::string_view second,
                  double percent)
{
    out << first << " und " << second << " ergaenzen sich zu " << format_percent(percent) << "%\n";
    out.flush();

    // Truncate first, then halve: 15.8652 gives 15, then 7 dashes.
    int dashes = static_cast<int>(percent) / 2;
    std::string bar(static_cast<std::size_t>(bar_width), '_');
    bar.replace(0, static_cast<std::size_t>(dashes), static_cast<std::size_t>(dashes), '-');
    out << bar << '\n';
    out.flush();
}
