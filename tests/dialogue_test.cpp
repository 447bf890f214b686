// dialogue_test.cpp - the whole dialogue, over lines given in advance.
#include "dialogue.h"
#include "score.h"
#include "tests/expected_bar.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// The lines as a platform's reader hands them out, their values added up; then empty ones.
class given_lines : public line_source
{
  public:
    explicit given_lines(std::vector<std::string> lines) : lines_(std::move(lines)) {}

    Name read_line() override
    {
        if (next_ == lines_.size())
            return {};
        std::string_view text = lines_[next_++];
        return {text, value_total(text)};
    }

  private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
};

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
    given_lines in({"abc", "abc"});
    std::ostringstream out;
    run_dialogue(in, out);
    EXPECT_EQ(out.str(), intro + prompts + result_line("abc", "abc", "15.8652", 7));
}

} // namespace
