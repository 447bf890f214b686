// key_reader.h - where one key press ends in the bytes a terminal sends for it.
#pragma once

// One key is what one key press sends; each byte after the first comes within a short gap.
//   a UTF-8 lead byte      its character (in every locale); after a regional indicator, half a
//                          flag, the other half where it has already arrived
//   ESC alone              Escape, once nothing has followed within the gap
//   ESC [                  CSI: parameters 0x30-0x3F, intermediates 0x20-0x2F, a final byte
//                          0x40-0x7E, or rxvt's '$' (Shift); the Linux console's ESC [ [ letter;
//                          ESC [ M and three bytes, a mouse report in X10's form
//   ESC O                  SS3: parameters, then a final byte
//   ESC and another key    Alt and that key; after ESC ESC, only CSI or SS3
//   any other byte         the key
// After a character, the code points that continue it as a person sees it (its grapheme
// cluster: marks, variation selectors, skin tones, a joiner and what it joins, a keycap, tags,
// Hangul jamo), as far as they have already arrived: an emoji picker sends them in one write.
// Nothing after a whole key is taken: what follows a character is only looked at, where the
// bytes can be, and stays for the next reader unless it continues the character.  A byte that
// cannot belong to an escape sequence or to a character's UTF-8 has been taken by then and goes
// with it, and with it the rest of a character it leads.  No key is longer than longest_key
// bytes, however many arrive.
// (The web page's keys, in web/line.js, follow other rules: xterm.js hands over whole keys.)

constexpr int longest_key = 64;

// How long a read waits for the byte it asks for.
enum class key_wait {
    any_time, // the key's first byte
    gap,      // a later one: it comes within the gap, or the key has ended
    at_once,  // only one that has already arrived
};

// The terminal's bytes, one at a time.
class key_bytes
{
  public:
    virtual ~key_bytes() = default;
    // Stores the next byte and returns true, or false where none came in the time given (or
    // the input has ended).
    virtual bool next(unsigned char &byte, key_wait wait) = 0;
    // Stores the byte `ahead` places after those taken so far, where it has already arrived,
    // and returns true; it is still to be taken.  False where it has not arrived, or where the
    // bytes cannot be looked at before they are taken.
    virtual bool arrived(unsigned char &byte, int ahead) = 0;
};

// Reads the bytes of one key from `bytes`, and not one more.
void read_key(key_bytes &bytes);
