// dialogue.h - the program's one dialogue, over an output stream and an input source.
#pragma once

#include "name.h"

#include <cstddef>
#include <functional>
#include <ostream>
#include <string_view>

// Standard input as the dialogue sees it: a source that hands over bytes one
// fetch at a time, each fetch at most buffer_size bytes, as the run-time's input
// buffer would be filled.  Whatever a fetch brings beyond the line being read is
// dropped, so nothing fetched early reaches the next name.
struct input {
    // Stores at most `size` bytes at `buffer`; returns how many, 0 at the end of
    // input, a negative number on a read error.
    std::function<std::ptrdiff_t(char *buffer, std::size_t size)> fetch;
    std::size_t buffer_size = 4096;
    // Where the source can seek (a regular file): puts the last `count` bytes
    // fetched back, so that fetches may be larger than the buffer and still
    // leave the input where buffer-sized fetches would have.
    std::function<void(std::size_t count)> give_back;
    // Where known (a regular file): how many bytes are left to fetch.
    std::function<std::size_t()> left;
    // Whether a carriage return before the line feed is ours to drop (where the
    // run-time's text mode has not done it already).
    bool strip_cr = true;
    // Set at the end of input, on a read error or when memory runs out; stays set.
    bool failed = false;
};

inline constexpr std::string_view introduction =
    "Diese Programm ermittelt den den Prozentsatz mit dem sich zwei Menschen ergaenzen...";
inline constexpr std::string_view first_prompt = "Gib bitte den ersten Namen ein: ";
inline constexpr std::string_view second_prompt = "Gib bitte den zweiten Namen ein: ";

// Writes the prompt, reads one line and drops what was fetched beyond it.
Name read_name(input &in, std::ostream &out, std::string_view prompt);

// Introduction, both names, the score and the report: the run up to the pause.
void run_dialogue(input &in, std::ostream &out);
