// console.h - what differs between platforms: the real console's input, the pause, the sine.
#pragma once

#include "dialogue.h"

// Prepares the process for the run (done once, before anything is written).
void console_start();

// Standard input as the run-time would buffer it.
input console_input();

// Waits for a key press the way the platform's command processor does.
void console_pause();
