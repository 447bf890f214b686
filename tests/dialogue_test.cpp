// dialogue_test.cpp - the whole dialogue over lines given in advance, and what it has shown at each read.
#include "dialogue.h"
#include "score.h"
#include "tests/expected_bar.h"

#include <gtest/gtest.h>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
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

// A stream's buffer in front of a terminal, as std::cout's is: what is written
// reaches `shown` only when the buffer is flushed or full.
class terminal_buffer : public std::streambuf
{
  public:
    terminal_buffer()
    {
        setp(buffer, buffer + sizeof buffer);
    }
    std::string shown;

  protected:
    int sync() override
    {
        shown.append(pbase(), pptr());
        setp(buffer, buffer + sizeof buffer);
        return 0;
    }
    int_type overflow(int_type c) override
    {
        sync();
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            sputc(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

  private:
    char buffer[4096];
};

// Lines given in turn; each read notes what the terminal showed when it began.
class watching_source : public line_source
{
  public:
    watching_source(const terminal_buffer &watched, std::vector<std::string> given)
        : terminal(watched), lines(std::move(given))
    {
    }
    Name read_line() override
    {
        shown_at_read.push_back(terminal.shown);
        const std::string &text = lines.at(shown_at_read.size() - 1);
        return {text, value_total(text)};
    }
    std::vector<std::string> shown_at_read;

  private:
    const terminal_buffer &terminal;
    std::vector<std::string> lines;
};

// A person types a name only once its prompt shows: each prompt has left the
// program's buffer before the line is read.
TEST(dialogue, each_prompt_shown_before_its_line_is_read)
{
    terminal_buffer terminal;
    std::ostream out(&terminal);
    watching_source in(terminal, {"abc", "abc"});
    run_dialogue(in, out);
    EXPECT_EQ(in.shown_at_read, (std::vector<std::string>{
                                    intro + "Gib bitte den ersten Namen ein: ", intro + prompts}));
}

} // namespace
