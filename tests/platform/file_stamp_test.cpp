/*
 * Checks that a file's stamp changes when the file is written, truncated, recreated or appended
 * to, and stays equal after a plain read. Each case lays a new five-byte file, takes a stamp,
 * waits on the change clock, makes its change, and compares a second stamp with the first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "change_clock.h"
#include "platform/file.h"
#include "test_util.h"

namespace tarn::platform {
namespace {

FileStamp stamp_of(const std::string& path) {
  File f;
  if (!f.open(path, Access::Read, Share::DenyNone, Mode::Binary)) return {};
  return f.stamp();
}

// A stamp tells a file left alone from one written, cut, or made anew under
// its name, even when the bytes and the size come out as they were.
TEST(FileStamp, ChangesWithEveryChangeAndOnlyThen) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> change;
    bool changed;
  };
  const Case cases[] = {
      {"read", [](const std::string& p) { EXPECT_EQ(testutil::read_file(p), "hello"); }, false},
      {"the same bytes written over", [](const std::string& p) {
         File f;
         ASSERT_TRUE(f.open(p, Access::ReadWrite, Share::DenyNone, Mode::Binary));
         ASSERT_TRUE(f.write("hello"));
       }, true},
      {"emptied and written again", [](const std::string& p) {
         ASSERT_EQ(::truncate(p.c_str(), 0), 0);
         testutil::write_file(p, "hello");
       }, true},
      {"made anew", [](const std::string& p) {
         ASSERT_EQ(std::remove(p.c_str()), 0);
         testutil::write_file(p, "hello");
       }, true},
      {"appended to", [](const std::string& p) {
         File f;
         ASSERT_TRUE(f.open(p, Access::Append, Share::DenyNone, Mode::Binary));
         ASSERT_TRUE(f.write("!"));
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir tmp;
    const std::string path = tmp.file("f");
    testutil::write_file(path, "hello");
    const FileStamp before = stamp_of(path);
    EXPECT_EQ(before.size, 5);
    // Without this wait a change could fall into the same clock tick as the first stamp, and the
    // cases that end with the same five bytes could look unchanged.
    testutil::let_the_change_clock_move(path);
    c.change(path);
    const FileStamp after = stamp_of(path);
    // A failed second stamp would also differ from the first and pass for a change, so it is ruled
    // out here.
    EXPECT_NE(after.size, -1);
    EXPECT_EQ(after != before, c.changed);
  }
  File closed;
  EXPECT_EQ(closed.stamp().size, -1);
}

}  // namespace
}  // namespace tarn::platform
