// dialogue.cpp - asks for the two names and reports how well they go together.
#include "dialogue.h"

#include "report.h"
#include "score.h"

Name read_name(line_source &in, std::ostream &out, std::string_view prompt)
{
    out << prompt;
    out.flush();
    return in.read_line();
}

void run_dialogue(line_source &in, std::ostream &out)
{
    out << introduction << '\n';
    out.flush();
    Name first = read_name(in, out, first_prompt);
    Name second = read_name(in, out, second_prompt);
    double percent = compatibility_percent(first, second);
    write_result(out, first.text, second.text, percent);
}
