// Code page 850: the byte set of console and file text.
#pragma once

#include <cstdint>
#include <string>

namespace tarn::console {

// The Unicode glyph of a code page 850 byte. Control bytes have their
// display glyphs (0x01 is a smiling face, 0x1B a left arrow), 0x00 a blank,
// so no control byte of the data ever reaches the terminal raw.
char32_t cp850_to_unicode(std::uint8_t byte);
// The code page 850 byte for a Unicode character, or -1 when it has none.
int unicode_to_cp850(char32_t ch);
// Converts code page 850 text to UTF-8 (every byte by its glyph).
std::string cp850_to_utf8(const std::string& bytes);

}  // namespace tarn::console
