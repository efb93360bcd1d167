/*
 * Pins down three text helpers with tables of inputs and results: reading a leading decimal
 * number, making control bytes visible, and taking a text apart line by line.
 */
#include "platform/format.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tarn::platform {
namespace {

// Reading stops at the first character that is no digit, and without a digit the result is 0.
TEST(ParseDecimal, StandardConversion) {
  struct Case {
    const char* text;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"12", 12},
      {"  -15 seconds", -15},
      {"+700ms", 700},
      {" \t\n\v\f\r42", 42},  // every kind of white space before the number
      {"fast", 0},
      {"", 0},
      {"-", 0},
      {"- 5", 0},  // nothing may stand between the sign and the digits
      {"7x3", 7},
      {"007", 7},
      {"99999999999", 99999999999},                 // eleven digits, exact
      {"18446744073709551621", 5},                  // 2^64 + 5 wraps
      {"4294967297", 4294967297},                   // the 32-bit part of it is 1
      {"-9223372036854775808", INT64_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_decimal(c.text), c.expected) << '"' << c.text << '"';
}

TEST(EscapeControl, EveryControlByteVisibleOneSpelling) {
  struct Case {
    // A std::string rather than a char pointer, so that the case with a zero byte keeps all its
    // three bytes.
    std::string text;
    // When true, CR, LF and tab show as \r, \n and \t; other control bytes stay in hex.
    bool name_line_ends;
    const char* shown;
  };
  const Case cases[] = {
      {"plain text, \xc3\xa4 kept", false, "plain text, \xc3\xa4 kept"},
      {"\x1b[2J", false, "\\x1b[2J"},
      {std::string("a\0b", 3), false, "a\\x00b"},
      {"\x1f\x7f\x20", false, "\\x1f\\x7f "},
      {"a\r\n\tb", false, "a\\x0d\\x0a\\x09b"},
      {"a\r\n\tb\x1b", true, "a\\r\\n\\tb\\x1b"},
      {"", true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_control(c.text, c.name_line_ends), c.shown) << c.shown;
}

TEST(NextLine, SplitsAtEachLineFeed) {
  const std::pair<std::string_view, std::vector<std::string_view>> cases[] = {
      {"a\nbc\n", {"a", "bc"}},
      {"a\n\nlast", {"a", "", "last"}},
      {"one", {"one"}},
      {"\n", {""}},
      {"", {}},
  };
  for (const auto& [text, lines] : cases) {
    std::vector<std::string_view> got;
    // next_line moves pos past the line feed: "a\n\nlast" is read from 0, 2 and 3. A final feed
    // adds no empty line, and an empty text never enters the loop.
    for (std::size_t pos = 0; pos < text.size();) got.push_back(next_line(text, pos));
    EXPECT_EQ(got, lines) << text;
  }
}

}  // namespace
}  // namespace tarn::platform
