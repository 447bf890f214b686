// key_reader.cpp - the grammar of one key, read byte by byte.
#include "key_reader.h"

#include <optional>

namespace
{

constexpr unsigned char escape = 0x1b;

// The lead bytes of UTF-8, how many bytes follow, and the range the first of those lies in (no
// overlong forms, no surrogates, nothing past U+10FFFF); later ones lie in 0x80-0xBF.
struct utf8_lead {
    unsigned char first, last;
    int following;
    unsigned char low, high;
};
constexpr utf8_lead utf8_leads[] = {
    {0xc2, 0xdf, 1, 0x80, 0xbf}, {0xe0, 0xe0, 2, 0xa0, 0xbf}, {0xe1, 0xec, 2, 0x80, 0xbf},
    {0xed, 0xed, 2, 0x80, 0x9f}, {0xee, 0xef, 2, 0x80, 0xbf}, {0xf0, 0xf0, 3, 0x90, 0xbf},
    {0xf1, 0xf3, 3, 0x80, 0xbf}, {0xf4, 0xf4, 3, 0x80, 0x8f},
};

// Each rest_of_ reads what its first byte started, and returns the byte that ended it where that
// byte cannot belong to it.
class key_reader
{
  public:
    explicit key_reader(key_bytes &bytes) : bytes_(bytes) {}

    void read()
    {
        unsigned char byte;
        if (!bytes_.next(byte, key_wait::any_time))
            return;
        std::optional<unsigned char> stray = byte == escape ? rest_of_escape() : byte;
        while (stray) // a byte that ended what came before, and starts a character of its own
            stray = rest_of_character(*stray);
    }

  private:
    bool more(unsigned char &byte, key_wait wait = key_wait::gap)
    {
        return left_-- > 0 && bytes_.next(byte, wait);
    }

    std::optional<unsigned char> rest_of_escape()
    {
        unsigned char byte;
        if (!more(byte))
            return {};
        if (byte == escape && !more(byte))
            return {};
        if (byte == '[' || byte == 'O')
            return rest_of_sequence(byte == '[');
        return byte;
    }

    std::optional<unsigned char> rest_of_sequence(bool csi)
    {
        unsigned char byte;
        if (!more(byte))
            return {};
        if (csi && byte == '[') { // the Linux console's F1-F5
            more(byte);
            return {};
        }
        bool parameters = true; // no intermediate byte yet
        for (;;) {
            if ((byte >= 0x40 && byte <= 0x7e) || (csi && byte == '$'))
                return {};
            if (csi && byte >= 0x20 && byte <= 0x2f)
                parameters = false;
            else if (!parameters || byte < 0x30 || byte > 0x3f)
                return byte;
            if (!more(byte))
                return {};
        }
    }

    std::optional<unsigned char> rest_of_character(unsigned char lead)
    {
        for (const utf8_lead &kind : utf8_leads) {
            if (lead < kind.first || lead > kind.last)
                continue;
            unsigned char got[4] = {lead};
            for (int n = 1; n <= kind.following; ++n) {
                if (!more(got[n]))
                    return {};
                if (got[n] < (n == 1 ? kind.low : 0x80) || got[n] > (n == 1 ? kind.high : 0xbf))
                    return got[n];
            }
            // U+1F1E6-U+1F1FF: half a flag, which no key sends alone.
            bool regional = kind.following == 3 && got[0] == 0xf0 && got[1] == 0x9f &&
                            got[2] == 0x87 && got[3] >= 0xa6;
            if (regional && !flag_half_) {
                flag_half_ = true;
                if (more(lead, key_wait::at_once))
                    return lead;
            }
            return {};
        }
        return {};
    }

    key_bytes &bytes_;
    int left_ = longest_key - 1;
    bool flag_half_ = false;
};

} // namespace

void read_key(key_bytes &bytes)
{
    key_reader(bytes).read();
}
