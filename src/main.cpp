// main.cpp - wires the real console to the dialogue.
#include "dialogue.h"
#include "platform.h"

int main()
{
    platform_start();
    std::unique_ptr<line_source> in = standard_input();
    std::ostream &out = standard_output();
    run_dialogue(*in, out);
    platform_pause(out);
    return 0;
}
