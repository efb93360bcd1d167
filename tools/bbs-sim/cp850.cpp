// Code page 850 for the few characters the stand-in writes.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"

namespace bbssim {
namespace {

// Converts text between UTF-8 and code page 850 through one table of character and byte pairs,
// read in both directions. On the way in, decode turns UTF-8 into code points and try_cp850 looks
// each one up; cp850 throws when that fails, while cp850_from_argument falls back to the bytes it
// was given. On the way out, utf8_from_cp850 searches the table by byte and encodes the code point
// again. ASCII passes unchanged both ways and is not in the table.
struct Glyph {
  char32_t code;
  unsigned char byte;
};

// Each code and each byte may stand here once: byte_of takes the first match and utf8_from_cp850
// the last, so a duplicate would make the two directions disagree.
constexpr Glyph kGlyphs[] = {
    {U'ü', 0x81}, {U'é', 0x82}, {U'ä', 0x84}, {U'å', 0x86}, {U'Ä', 0x8E}, {U'Å', 0x8F},
    {U'ö', 0x94}, {U'Ö', 0x99}, {U'Ü', 0x9A}, {U'½', 0xAB}, {U'«', 0xAE}, {U'»', 0xAF},
    {U'░', 0xB0}, {U'▒', 0xB1}, {U'▓', 0xB2}, {U'│', 0xB3}, {U'┤', 0xB4}, {U'╣', 0xB9},
    {U'║', 0xBA}, {U'╗', 0xBB}, {U'╝', 0xBC}, {U'┐', 0xBF}, {U'└', 0xC0}, {U'┴', 0xC1},
    {U'┬', 0xC2}, {U'├', 0xC3}, {U'─', 0xC4}, {U'┼', 0xC5}, {U'╚', 0xC8}, {U'╔', 0xC9},
    {U'╩', 0xCA}, {U'╦', 0xCB}, {U'╠', 0xCC}, {U'═', 0xCD}, {U'╬', 0xCE}, {U'┘', 0xD9},
    {U'┌', 0xDA}, {U'█', 0xDB}, {U'▄', 0xDC}, {U'▀', 0xDF}, {U'§', 0xF5}, {U'·', 0xFA},
    {U'■', 0xFE},
};

std::optional<unsigned char> byte_of(char32_t c) {
  for (const Glyph& g : kGlyphs)
    if (g.code == c) return g.byte;
  return std::nullopt;
}

// Decodes UTF-8 into code points; nullopt when the text is not valid UTF-8.
std::optional<std::vector<char32_t>> decode(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    int extra = 0;
    char32_t c = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3;
      c = b & 0x07;
    } else {
      return std::nullopt;
    }
    // The last byte of the sequence has to lie inside the text, or the loop below would read past
    // its end.
    if (i + static_cast<std::size_t>(extra) >= s.size()) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
      auto cb = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((cb & 0xC0) != 0x80) return std::nullopt;
      // Each following byte adds six bits: for ä, 0xC3 0xA4, c starts as 3 and becomes 3 * 64 +
      // 0x24 = 0xE4.
      c = (c << 6) | (cb & 0x3F);
    }
    out.push_back(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// UTF-8 text as code page 850 bytes; none when the text is not UTF-8 or has
// a character without a code page 850 byte.
std::optional<std::string> try_cp850(std::string_view utf8) {
  auto codes = decode(utf8);
  if (!codes) return std::nullopt;
  std::string out;
  for (char32_t c : *codes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    auto b = byte_of(c);
    if (!b) return std::nullopt;
    out += static_cast<char>(*b);
  }
  return out;
}

}  // namespace

std::string cp850(std::string_view utf8) {
  auto out = try_cp850(utf8);
  if (!out) throw std::logic_error("cp850: text is not UTF-8 code page 850 characters");
  return *out;
}

std::string cp850_from_argument(std::string_view text) {
  auto out = try_cp850(text);
  // All or nothing: a lone 0x84 is no UTF-8 lead byte, so the whole text is kept as it came.
  return out ? *out : std::string(text);
}

std::string utf8_from_cp850(std::string_view text) {
  std::string out;
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
      continue;
    }
    char32_t code = U'?';
    for (const Glyph& g : kGlyphs)
      if (g.byte == b) code = g.code;
    if (code < 0x80) {
      out += '?';
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      // Three bytes are the longest form needed, since the table's codes all lie below 0x10000.
      // U+2500 becomes E2 94 80.
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

}  // namespace bbssim
