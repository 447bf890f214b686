// platform.h - what differs between platforms: standard input and the pause.
#pragma once

#include "line_source.h"

#include <memory>
#include <string_view>

// Prepares the process for the run (done once, before anything is written).
void platform_start();

// Standard input, read the way the platform's run-time would buffer it.
std::unique_ptr<line_source> standard_input();

// Waits for a key press the way the platform's command processor does.
void platform_pause();

// What the pause writes where the platform has no command processor's PAUSE
// to write its own (Linux, the web page), in the program's German.
inline constexpr std::string_view pause_text = "Druecken Sie eine beliebige Taste . . . ";
