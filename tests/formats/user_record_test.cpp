/*
 * Checks how a raw 273-byte user record is turned into fields, how the packed time of the last
 * call yields a date, and how two foldings replace four letters above ASCII. Each test builds its
 * own input from known values and compares the whole result, so no file is read and the order of
 * the tests does not matter.
 */
#include "formats/user_record.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace tarn {
namespace {

TEST(UserRecord, FieldsAtTheirOffsets) {
  std::string b(273, '\0');
  testutil::store_text(b, 0, std::string(45, 'N'));
  testutil::store_text(b, 46, "ADDRESS");
  testutil::store_text(b, 76, "CITY");
  testutil::store_text(b, 106, "555-1234");
  testutil::store_text(b, 124, "01.02.1970");
  b[142] = 2;
  testutil::store16(b, 151, 0xFFC4);  // -60
  testutil::store16(b, 153, 45);
  // All bits set must come back as 65535: time_bank is read unsigned, unlike time_limit, where
  // 0xFFC4 is 65476 - 65536 = -60.
  testutil::store16(b, 157, 0xFFFF);
  const std::size_t counters[] = {161, 169, 177, 185, 193, 201, 209, 217, 241, 253};
  // Each counter gets a value of its own, so two swapped offsets show, and a wrong byte order
  // shows as well.
  for (std::size_t i = 0; i < std::size(counters); ++i) testutil::store32(b, counters[i], 0x01020300u + static_cast<std::uint32_t>(i));
  UserRecord u = parse_user_record(reinterpret_cast<const unsigned char*>(b.data()));
  EXPECT_EQ(u.name, std::string(45, 'N'));
  EXPECT_EQ(u.address, "ADDRESS");
  EXPECT_EQ(u.city, "CITY");
  EXPECT_EQ(u.phone, "555-1234");
  EXPECT_EQ(u.birth, "01.02.1970");
  EXPECT_EQ(u.status, 2);
  EXPECT_EQ(u.time_limit, -60);
  EXPECT_EQ(u.time_left, 45);
  EXPECT_EQ(u.time_bank, 0xFFFF);
  // Must stay in the order of `counters`, as the two are compared by index.
  const std::uint32_t got[] = {u.times_on,  u.msgs_left, u.msgs_read,   u.msgs_grabbed, u.uploads,
                               u.downloads, u.kbytes_up, u.kbytes_down, u.last_on,      u.bytes_down_today};
  for (std::size_t i = 0; i < std::size(got); ++i) EXPECT_EQ(got[i], 0x01020300u + i) << "offset " << counters[i];
}

TEST(UserRecord, LastOnDate) {
  struct Case {
    std::uint32_t last_on;
    PackedDate expected;
  };
  // The top seven bits count years from 1980, then come four bits of month and five of day: 16, 3
  // and 7 give 7.3.1996.
  const Case cases[] = {
      {(16u << 25) | (3u << 21) | (7u << 16) | 0xFFFFu, {7, 3, 1996}},
      {(127u << 25) | (12u << 21) | (31u << 16), {31, 12, 2107}},
      {0x0000FFFFu, {0, 0, 1980}},  // the time of day is not part of the date
  };
  for (const Case& c : cases) {
    const PackedDate d = last_on_date(c.last_on);
    EXPECT_EQ(d.day, c.expected.day) << std::hex << c.last_on;
    EXPECT_EQ(d.month, c.expected.month) << std::hex << c.last_on;
    EXPECT_EQ(d.year, c.expected.year) << std::hex << c.last_on;
  }
}

TEST(UserRecord, FoldingTouchesOnlyFourLetters) {
  // Every byte but the four folded ones stays, in both foldings.
  std::string all;
  // Byte b lands at index b - 1, as 0 is left out.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string folded = all;
  folded[0x8E - 1] = 'A';
  folded[0x99 - 1] = 'O';
  folded[0x84 - 1] = 'a';
  folded[0x94 - 1] = 'o';
  EXPECT_EQ(fold_letters(all), folded);
  // fold_name stops after the first 30 characters.
  const std::string name = std::string(29, 'B') + "\x8E\x8E" "\x99";
  // Index 29 holds the 30th character, the last one folded; the two after it stay.
  EXPECT_EQ(fold_name(name), std::string(29, 'B') + "A\x8E\x99");
  EXPECT_EQ(fold_letters(name), std::string(29, 'B') + "AAO");
}

}  // namespace
}  // namespace tarn
