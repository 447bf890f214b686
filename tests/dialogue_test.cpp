// dialogue_test.cpp - the whole dialogue, over the line reader.
#include "dialogue.h"
#include "line_reader.h"
#include "tests/expected_bar.h"
#include "tests/fake_input.h"

#include <gtest/gtest.h>
#include <sstream>

namespace
{

const std::string intro =
    "Diese Programm ermittelt den den Prozentsatz mit dem sich zwei Menschen ergaenzen...\n";
const std::string prompts = "Gib bitte den ersten Namen ein: Gib bitte den zweiten Namen ein: ";

std::string result_line(const std::string &first, const std::string &second, const char *shown,
                        int dashes)
{
    return first + " und " + second + " ergaenzen sich zu " + shown + "%\n" + expected_bar(dashes);
}

TEST(dialogue, whole_transcript)
{
    fake_pipe source{{"abc\n", "abc\n"}};
    auto in = over(source);
    std::ostringstream out;
    run_dialogue(*in, out);
    EXPECT_EQ(out.str(), intro + prompts + result_line("abc", "abc", "15.8652", 7));
}

} // namespace
