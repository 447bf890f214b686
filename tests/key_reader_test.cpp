// key_reader_test.cpp - where one key ends, row by row, for every kind of first byte.
#include "key_reader.h"

#include <gtest/gtest.h>
#include <string>

namespace
{

// What the terminal has sent.  The first `at_once` bytes are there when the key is read; the
// rest come within the gap between a key's bytes, and after them nothing comes in time.
class sent_bytes : public key_bytes
{
  public:
    sent_bytes(std::string bytes, std::size_t at_once) : bytes_(std::move(bytes)), at_once_(at_once)
    {
    }

    bool next(unsigned char &byte, key_wait wait) override
    {
        if (read_ == bytes_.size() || (wait == key_wait::at_once && read_ >= at_once_))
            return false;
        byte = static_cast<unsigned char>(bytes_[read_++]);
        return true;
    }

    std::size_t read() const
    {
        return read_;
    }

  private:
    std::string bytes_;
    std::size_t at_once_;
    std::size_t read_ = 0;
};

constexpr std::size_t all = std::string::npos;

struct key_case {
    const char *label;
    std::string bytes;
    std::size_t length; // of the key: how many of the bytes are read
    std::size_t at_once = all;
};

const std::string flag_de = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"; // D and E: the German flag
const std::string esc = "\x1b";
const std::string csi = esc + "[";
const std::string ss3 = esc + "O";

// The well-formed sequences after Unicode's table of them (Table 3-7): each lead byte's first
// and last second byte, and the first bytes outside them.  A letter after a key is never read.
const key_case key_cases[] = {
    {"ASCII letter", "xy", 1},
    {"NUL", std::string(1, '\0') + "x", 1},
    {"DEL", "\x7fx", 1},
    {"end of input at once", "", 0},

    {"C2 80, the lowest of two bytes", "\xC2\x80x", 2},
    {"C3 A4, a-umlaut", "\xC3\xA4x", 2},
    {"DF BF, the highest of two bytes", "\xDF\xBFx", 2},
    {"C3 and a letter: the letter goes with it", "\xC3xy", 2},
    {"C3 and a lead byte: the next character goes with it", "\xC3\xC3\xA4x", 3},
    {"C3 alone", "\xC3", 1},
    {"C0, never a lead byte", "\xC0\x80", 1},
    {"C1, never a lead byte", "\xC1\xBF", 1},
    {"a continuation byte alone", "\x80\x80", 1},

    {"E0 A0 80, U+0800", "\xE0\xA0\x80x", 3},
    {"E0 BF BF, U+0FFF", "\xE0\xBF\xBFx", 3},
    {"E0 80, overlong", "\xE0\x80\x80x", 2},
    {"E0 9F, overlong", "\xE0\x9F\xBFx", 2},
    {"E0 C0, not a continuation byte", "\xE0\xC0\x80x", 2},
    {"E1 80 80, U+1000", "\xE1\x80\x80x", 3},
    {"E2 82 AC, the euro sign", "\xE2\x82\xACx", 3},
    {"E2 82 and a letter", "\xE2\x82xy", 3},
    {"E2 82 alone", "\xE2\x82", 2},
    {"EC BF BF, U+CFFF", "\xEC\xBF\xBFx", 3},
    {"ED 80 80, U+D000", "\xED\x80\x80x", 3},
    {"ED 9F BF, U+D7FF", "\xED\x9F\xBFx", 3},
    {"ED A0 80, a surrogate", "\xED\xA0\x80x", 2},
    {"ED BF BF, a surrogate", "\xED\xBF\xBFx", 2},
    {"EE 80 80, U+E000", "\xEE\x80\x80x", 3},
    {"EF BF BF, U+FFFF", "\xEF\xBF\xBFx", 3},

    {"F0 90 80 80, U+10000", "\xF0\x90\x80\x80x", 4},
    {"F0 9F 98 80, a face", "\xF0\x9F\x98\x80x", 4},
    {"F0 BF BF BF, U+3FFFF", "\xF0\xBF\xBF\xBFx", 4},
    {"F0 80, overlong", "\xF0\x80\x80\x80x", 2},
    {"F0 8F, overlong", "\xF0\x8F\xBF\xBFx", 2},
    {"F0 90 80 and a letter", "\xF0\x90\x80xy", 4},
    {"F1 80 80 80, U+40000", "\xF1\x80\x80\x80x", 4},
    {"F3 BF BF BF, U+FFFFF", "\xF3\xBF\xBF\xBFx", 4},
    {"F4 80 80 80, U+100000", "\xF4\x80\x80\x80x", 4},
    {"F4 8F BF BF, U+10FFFF", "\xF4\x8F\xBF\xBFx", 4},
    {"F4 90, past U+10FFFF", "\xF4\x90\x80\x80x", 2},
    {"F4 BF, past U+10FFFF", "\xF4\xBF\xBF\xBFx", 2},
    {"F5, never a lead byte", "\xF5\x80\x80\x80", 1},
    {"FF, never a lead byte", "\xFF\x80", 1},

    {"a flag, both halves there", flag_de + "x", 8},
    {"a flag, the second half not yet there", flag_de, 4, 4},
    {"half a flag alone", flag_de.substr(0, 4), 4},
    {"two flags: one", flag_de + flag_de, 8},
    {"half a flag and a letter that is there: it goes with it", flag_de.substr(0, 4) + "xy", 5},
    {"U+1F1FF, the last regional indicator", "\xF0\x9F\x87\xBF" + flag_de, 8},
    {"U+1F1E5, before the first regional indicator", "\xF0\x9F\x87\xA5" + flag_de, 4},

    {"Escape alone", esc, 1},
    {"Alt and a letter", esc + "xy", 2},
    {"Alt and a-umlaut", esc + "\xC3\xA4x", 3},
    {"Alt and a letter, a lead byte first", esc + "\xC3xy", 3},
    {"ESC ESC alone", esc + esc, 2},
    {"ESC ESC and a letter: the letter goes with it", esc + esc + "xy", 3},
    {"Alt and Up, ESC ESC [ A", esc + csi + "Ax", 4},
    {"Alt and F1, ESC ESC O P", esc + ss3 + "Px", 4},

    {"Up, CSI A", csi + "Ax", 3},
    {"Ctrl and Right, CSI 1;5C", csi + "1;5Cx", 6},
    {"F5, CSI 15~", csi + "15~x", 5},
    {"paste start, CSI 200~", csi + "200~x", 6},
    {"CSI, an intermediate and a final byte", csi + "1 @x", 5},
    {"CSI, a parameter after an intermediate byte goes with it", csi + " 1x", 4},
    {"CSI and a control byte", csi + "1\nx", 4},
    {"CSI and a lead byte: its character goes with it", csi + "\xC3\xA4x", 4},
    {"CSI alone", csi, 2},
    {"CSI and parameters, then nothing", csi + "1;5", 5},
    {"rxvt's Shift and Insert, CSI 2$", csi + "2$x", 4},
    {"rxvt's Shift and Delete, CSI 3$", csi + "3$x", 4},
    {"CSI $", csi + "$x", 3},
    {"the Linux console's F1, CSI [ A", csi + "[Ax", 4},
    {"CSI [ alone", csi + "[", 3},

    {"F1, SS3 P", ss3 + "Px", 3},
    {"Ctrl and F1, SS3 5P", ss3 + "5Px", 4},
    {"SS3 has no intermediate bytes", ss3 + " Px", 3},
    {"SS3 [ is a final byte", ss3 + "[Ax", 3},
    {"Alt and O, or SS3 alone", ss3, 2},

    // However many bytes arrive, a key ends at 64 of them.
    {"the cap: 63 bytes and a final byte", csi + std::string(61, '1') + "~x", 64},
    {"the cap: a final byte past it", csi + std::string(62, '1') + "~x", 64},
    {"the cap: parameters without end", csi + std::string(1000, '1'), 64},
    {"the cap inside a character", csi + std::string(61, '1') + "\xC3\xA4", 64},
    {"the cap before a flag's second half", csi + std::string(58, '1') + flag_de, 64},
};

TEST(key_reader, table)
{
    for (const auto &row : key_cases) {
        SCOPED_TRACE(row.label);
        sent_bytes bytes(row.bytes, row.at_once);
        read_key(bytes);
        EXPECT_EQ(bytes.read(), row.length);
    }
}

} // namespace
