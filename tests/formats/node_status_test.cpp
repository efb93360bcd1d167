#include "formats/node_status.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_util.h"

namespace tarn {
namespace {

const unsigned char* bytes_of(const std::string& b) { return reinterpret_cast<const unsigned char*>(b.data()); }

TEST(NodeStatus, DecodesEveryFieldAtItsOffset) {
  // Every byte the console does not read is 0xEE, so a field read one byte
  // off takes it in.
  std::string b(58, '\xEE');
  b[2] = 1;
  b[3] = 7;
  testutil::store32(b, 4, 0x0001C200u);  // 115200
  testutil::store16(b, 8, 13 * 256 + 45);
  b.replace(12, 12, "NICK\0\xEE\xEE\xEE\xEE\xEE\xEE\xEE", 12);
  b.replace(24, 34, std::string(34, 'U'));  // no NUL: the whole field
  const NodeStatus s = decode_node_status(bytes_of(b));
  EXPECT_EQ(s.speed_mark, 1);
  EXPECT_EQ(s.activity, 7);
  EXPECT_EQ(s.speed, 115200u);
  EXPECT_EQ(s.login_time, 13 * 256 + 45);
  EXPECT_EQ(s.nick, "NICK");
  EXPECT_EQ(s.user_name, std::string(34, 'U'));
}

TEST(NodeStatus, EncodesFieldsAndZeroesTheRest) {
  struct Case {
    const char* what;
    NodeStatus status;
    std::string expected;
  };
  std::string on_line(58, '\0');
  on_line[2] = 1;
  on_line[3] = 1;
  testutil::store32(on_line, 4, 2400);
  testutil::store16(on_line, 8, 0x0A1E);
  testutil::store_text(on_line, 12, "Tarn/2");
  testutil::store_text(on_line, 24, "SYSOP");
  std::string cut(58, '\0');
  cut.replace(12, 11, std::string(11, 'n'));  // 11 characters and the NUL
  cut.replace(24, 33, std::string(33, 'u'));
  const Case cases[] = {
      {"every field", {1, 1, 2400, 0x0A1E, "Tarn/2", "SYSOP"}, on_line},
      {"texts longer than their fields", {0, 0, 0, 0, std::string(20, 'n'), std::string(50, 'u')}, cut},
      {"an empty record", {}, std::string(58, '\0')},
  };
  for (const Case& c : cases) {
    unsigned char out[kNodeStatusSize];
    std::memset(out, 0x5A, sizeof out);  // what was there before is overwritten everywhere
    encode_node_status(c.status, out);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), sizeof out), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tarn
