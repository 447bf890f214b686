// report.h - writes the outcome of a run: the result line and the bar.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

// The percentage as the result line shows it: printf's %g with six significant
// digits, in the classic locale.
std::string format_percent(double percent);

// "<first> und <second> ergaenzen sich zu <percent>%", then the 50-character bar.
void write_result(std::ostream &out, std::string_view first, std::string_view second,
                  double percent);
