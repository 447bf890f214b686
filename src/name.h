// name.h - the type that holds one name as it was typed.
#pragma once

#include <string>

// One line of standard input without its line end, bytes exactly as they arrived.
using Name = std::string;
