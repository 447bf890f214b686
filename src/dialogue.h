// dialogue.h - the program's one dialogue, over an output stream and a line source.
#pragma once

#include "line_source.h"
#include "name.h"

#include <ostream>
#include <string_view>

inline constexpr std::string_view introduction =
    "Diese Programm ermittelt den den Prozentsatz mit dem sich zwei Menschen ergaenzen...";
inline constexpr std::string_view first_prompt = "Gib bitte den ersten Namen ein: ";
inline constexpr std::string_view second_prompt = "Gib bitte den zweiten Namen ein: ";

// Writes the prompt, then reads one line; what was fetched beyond it is dropped.
Name read_name(line_source &in, std::ostream &out, std::string_view prompt);

// Introduction, both names, the score and the report: the run up to the pause.
void run_dialogue(line_source &in, std::ostream &out);
