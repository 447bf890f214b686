// name.h - the type that holds one name as it was typed.
#pragma once

#include <string_view>

// One line of standard input without its line end, bytes exactly as they
// arrived.  The line source that read it keeps the bytes for the whole run.
using Name = std::string_view;
