#include "platform/format.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace tarn::platform {
namespace {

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

}  // namespace
}  // namespace tarn::platform
