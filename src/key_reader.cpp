// key_reader.cpp - the grammar of one key, read byte by byte.
#include "key_reader.h"
#include "cluster_table.h"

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

const utf8_lead *lead_of(unsigned char byte)
{
    for (const utf8_lead &kind : utf8_leads)
        if (byte >= kind.first && byte <= kind.last)
            return &kind;
    return nullptr;
}

// Whether `byte` can be the `n`th byte after this lead, and if so adds its bits to `point`.
bool follows(const utf8_lead &kind, int n, unsigned char byte, char32_t &point)
{
    if (byte < (n == 1 ? kind.low : 0x80) || byte > (n == 1 ? kind.high : 0xbf))
        return false;
    point = point << 6 | (byte & 0x3f);
    return true;
}

// UAX #29's rules between two code points, but for the flags' (a pair of regional indicators,
// which rest_of_character keeps): whether `next` continues a cluster that ends in `last`, where
// `emoji` says the cluster ends in a pictograph with its extends, or those and a joiner.
bool continues(cluster_class last, cluster_class next, bool emoji)
{
    using enum cluster_class;
    if (last == control || next == control)
        return false;
    if (last == prepend || next == extend || next == joiner)
        return true;
    switch (next) {
    case lead:
    case syllable_lv:
    case syllable_lvt:
        return last == lead;
    case vowel:
        return last == lead || last == vowel || last == syllable_lv;
    case trail:
        return last == vowel || last == trail || last == syllable_lv || last == syllable_lvt;
    case pictograph:
        return last == joiner && emoji;
    default:
        return false;
    }
}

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
        if (csi && byte == 'M') { // X10's mouse report: the button, the column and the row
            for (int n = 0; n < 3 && more(byte); ++n) {
            }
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
        const utf8_lead *kind = lead_of(lead);
        if (!kind) {
            if (lead < 0x80)
                rest_of_cluster(lead);
            return {};
        }
        char32_t point = lead & (0x3f >> kind->following);
        for (int n = 1; n <= kind->following; ++n) {
            unsigned char byte;
            if (!more(byte))
                return {};
            if (!follows(*kind, n, byte, point))
                return byte;
        }
        if (point >= 0x1f1e6 && point <= 0x1f1ff && !flag_half_) { // half a flag: no key alone
            flag_half_ = true;
            if (more(lead, key_wait::at_once))
                return lead;
            return {};
        }
        rest_of_cluster(point);
        return {};
    }

    // Takes what has already arrived and continues the cluster that `point` ends.
    void rest_of_cluster(char32_t point)
    {
        using enum cluster_class;
        cluster_class last = class_of(point);
        bool emoji = last == pictograph;
        if (last == control) // nothing joins it: not even a look at what follows
            return;
        int length;
        while (arrived_point(point, length) && length <= left_) {
            cluster_class next = class_of(point);
            if (!continues(last, next, emoji))
                return;
            for (unsigned char byte; length > 0; --length)
                more(byte, key_wait::at_once);
            emoji = next == pictograph ||
                    (emoji && last != joiner && (next == extend || next == joiner));
            last = next;
        }
    }

    // The code point that has arrived after what was taken, and its length, left to be taken.
    bool arrived_point(char32_t &point, int &length)
    {
        unsigned char byte;
        if (!bytes_.arrived(byte, 0))
            return false;
        point = byte;
        length = 1;
        const utf8_lead *kind = lead_of(byte);
        if (!kind)
            return byte < 0x80;
        point = byte & (0x3f >> kind->following);
        for (; length <= kind->following; ++length)
            if (!bytes_.arrived(byte, length) || !follows(*kind, length, byte, point))
                return false;
        return true;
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
