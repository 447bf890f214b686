// platform.h - what differs between platforms: standard input and the pause.
#pragma once

#include "line_source.h"

#include <memory>

// Prepares the process for the run (done once, before anything is written).
void platform_start();

// Standard input, read the way the platform's run-time would buffer it.
std::unique_ptr<line_source> standard_input();

// Waits for a key press the way the platform's command processor does.
void platform_pause();
