// main.cpp - wires the real console to the dialogue.
#include "console.h"

#include <iostream>

int main()
{
    console_start();
    input in = console_input();
    run_dialogue(in, std::cout);
    console_pause();
    return 0;
}
