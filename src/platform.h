// platform.h - what differs between platforms: the real console's streams and the pause.
#pragma once

#include "line_source.h"

#include <memory>
#include <ostream>

// Prepares the process for the run (done once, before anything is written).
void platform_start();

// Standard input, read the way the platform's run-time would buffer it.
std::unique_ptr<line_source> standard_input();

// Standard output.
std::ostream &standard_output();

// Waits for a key press the way the platform's command processor does.
void platform_pause(std::ostream &out);
