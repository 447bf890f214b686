// key_reader_test.cpp - where one key ends, row by row, for every kind of first byte.
#include "key_reader.h"

#include <gtest/gtest.h>
#include <string>

namespace
{

// What the terminal has sent.  The first `at_once` bytes are there when the key is read, and can
// be looked at before they are taken; the rest come within the gap between a key's bytes, and
// after them nothing comes in time.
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

    bool arrived(unsigned char &byte, int ahead) override
    {
        std::size_t at = read_ + static_cast<std::size_t>(ahead);
        if (at >= bytes_.size() || at >= at_once_)
            return false;
        byte = static_cast<unsigned char>(bytes_[at]);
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

// UTF-8 of the code points a person sees as one character, from Python's str.encode.
const std::string thumb = "\xF0\x9F\x91\x8D";     // U+1F44D
const std::string skin_tone = "\xF0\x9F\x8F\xBD"; // U+1F3FD, an emoji modifier
const std::string heart = "\xE2\x9D\xA4";         // U+2764
const std::string emoji_style = "\xEF\xB8\x8F";   // U+FE0F, a variation selector
const std::string keycap = "\xE2\x83\xA3";        // U+20E3
const std::string joiner = "\xE2\x80\x8D";        // U+200D
const std::string man = "\xF0\x9F\x91\xA8";       // U+1F468
const std::string woman = "\xF0\x9F\x91\xA9";     // U+1F469
const std::string girl = "\xF0\x9F\x91\xA7";      // U+1F467
const std::string family = man + joiner + woman + joiner + girl;
const std::string white_flag = "\xF0\x9F\x8F\xB3"; // U+1F3F3
const std::string rainbow = "\xF0\x9F\x8C\x88";    // U+1F308
const std::string black_flag = "\xF0\x9F\x8F\xB4"; // U+1F3F4, and the tags of gbsct:
const std::string scotland = black_flag + "\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3" +
                             "\xF3\xA0\x81\xA3\xF3\xA0\x81\xB4\xF3\xA0\x81\xBF";
const std::string acute = "\xCC\x81";                // U+0301, a combining mark
const std::string choseong_kiyeok = "\xE1\x84\x80";  // U+1100, Hangul L
const std::string jungseong_a = "\xE1\x85\xA1";      // U+1161, V
const std::string jongseong_kiyeok = "\xE1\x86\xA8"; // U+11A8, T
const std::string syllable_ga = "\xEA\xB0\x80";      // U+AC00, LV
const std::string syllable_gag = "\xEA\xB0\x81";     // U+AC01, LVT
const std::string devanagari_ka = "\xE0\xA4\x95";    // U+0915
const std::string vowel_sign_aa = "\xE0\xA4\xBE";    // U+093E, a spacing mark
const std::string number_sign = "\xD8\x80";          // U+0600, Arabic: prepended

std::string repeated(const std::string &text, int times)
{
    std::string copies;
    while (times-- > 0)
        copies += text;
    return copies;
}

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

    // After a character, what has already arrived and continues it as a person sees it.
    {"a thumb with a skin tone", thumb + skin_tone + "x", 8},
    {"a thumb, its skin tone not yet there", thumb + skin_tone, 4, 4},
    {"a thumb, its skin tone's first two bytes there", thumb + skin_tone, 4, 6},
    {"a heart in emoji style", heart + emoji_style + "x", 6},
    {"a keycap one", std::string("1") + emoji_style + keycap + "x", 7},
    {"a keycap one, only the digit there", std::string("1") + emoji_style + keycap, 1, 1},
    {"a keycap one, the keycap not yet there", std::string("1") + emoji_style + keycap, 4, 4},
    {"a family of three joined", family + "x", 18},
    {"a family, the girl not yet there: the joiner goes", family, 14, 14},
    {"a family and another", family + man, 18},
    {"a rainbow flag", white_flag + emoji_style + joiner + rainbow + "x", 14},
    {"the flag of Scotland, a tag sequence", scotland + "x", 28},
    {"e and a combining acute", std::string("e") + acute + "x", 3},
    {"e, the acute not yet there", std::string("e") + acute, 1, 1},
    {"e, half of the acute there", std::string("e") + acute, 1, 2},
    {"e and a byte that continues no character", "e\xCCx", 1},
    {"Alt and e with an acute", esc + "e" + acute + "x", 4},
    {"Hangul L and V", choseong_kiyeok + jungseong_a + "x", 6},
    {"Hangul L, V and T", choseong_kiyeok + jungseong_a + jongseong_kiyeok + "x", 9},
    {"Hangul L and L", choseong_kiyeok + choseong_kiyeok + "x", 6},
    {"Hangul L and T: no syllable", choseong_kiyeok + jongseong_kiyeok, 3},
    {"Hangul LV and T", syllable_ga + jongseong_kiyeok + "x", 6},
    {"Hangul LVT and V: no syllable", syllable_gag + jungseong_a, 3},
    {"a spacing mark", devanagari_ka + vowel_sign_aa + "x", 6},
    {"a prepended sign and a digit", number_sign + "1x", 3},
    {"a letter after a mark is a key of its own", std::string("e") + acute + "e", 3},
    {"a flag and a skin tone", flag_de + skin_tone + "x", 12},
    {"a joiner after a letter joins no emoji", std::string("x") + joiner + thumb, 4},
    {"a joiner after a joiner and a mark joins no emoji", man + joiner + acute + joiner + woman,
     12},
    {"a mark after a tab is its own", std::string("\t") + acute, 1},
    {"a mark after Enter is its own", std::string("\r") + acute, 1},
    {"a mark after a key of CSI is its own", csi + "A" + acute, 3},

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

    // A mouse report in X10's form: ESC [ M, then the button, the column and the row, each
    // 32 more than its number.  The bytes of a click at column 7, row 3 from xterm and urxvt.
    {"X10 report from xterm", csi + "M\x20\x27\x23x", 6},
    {"X10 report from urxvt", csi + "M\x20\x25\x23x", 6},
    {"X10 report past column 95, a byte above 0x7F", csi + "M\x20\xC3\xA4x", 6},
    {"X10 report, two of its bytes", csi + "M\x20\x27", 5},
    {"X10 report, none of its bytes", csi + "M", 3},
    {"a mouse report in 1015's form, CSI 32;7;3M", csi + "32;7;3Mx", 9},
    {"a mouse report in SGR form, CSI <0;7;3M", csi + "<0;7;3Mx", 9},

    // However many bytes arrive, a key ends at 64 of them.
    {"the cap: 63 bytes and a final byte", csi + std::string(61, '1') + "~x", 64},
    {"the cap: a final byte past it", csi + std::string(62, '1') + "~x", 64},
    {"the cap: parameters without end", csi + std::string(1000, '1'), 64},
    {"the cap inside a character", csi + std::string(61, '1') + "\xC3\xA4", 64},
    {"the cap before a flag's second half", csi + std::string(58, '1') + flag_de, 64},
    {"the cap: marks past it stay, none of them cut", std::string("e") + repeated(acute, 40), 63},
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
