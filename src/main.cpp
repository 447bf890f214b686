// main.cpp - wires the real console to the dialogue.
#include "dialogue.h"
#include "platform.h"

#include <iostream>

int main()
{
    platform_start();
    std::unique_ptr<line_source> in = standard_input();
    run_dialogue(*in, std::cout);
    platform_pause();
    return 0;
}
