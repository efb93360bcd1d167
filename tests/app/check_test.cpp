#include "app/check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "test_util.h"

namespace tarn {
namespace {

// tarn --check over a tarn.cfg whose tip_interval line is `value`; the rest
// of the output (a BBS that is not there) does not matter here.
std::string check_output(const testutil::TempDir& dir, const std::string& value) {
  std::string cfg = dir.dir() + "bbs/\n-\n300\n1000\n1000\n100\n10\n0\n0\n-1\n" + value + "\n0\n5\n1\n-1\n0\nlcb.txt\n";
  testutil::write_file(dir.file("tarn.cfg"), cfg);
  testutil::ScopedCwd here(dir.dir());
  std::FILE* out = std::tmpfile();
  if (out == nullptr) return "";
  run_check(out);
  std::rewind(out);
  std::string text;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, out)) text.append(buf, n);
  std::fclose(out);
  return text;
}

TEST(Check, SaysWhatTheTipIntervalReadMeans) {
  struct Case {
    const char* value;
    const char* in_force;
    const char* note;
  };
  const Case cases[] = {
      {"-1", "-1", "-1 read: tips are off"},
      {"-10", "-10", "-10 read: negative, so tips are off, as with -1"},
      {"0", "0", "0 read: the tips follow each other without a pause"},
      {"90", "90", "90 read: a tip every 90 seconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    testutil::TempDir dir;
    const std::string out = check_output(dir, c.value);
    const std::string indent(25, ' ');
    const std::string expected =
        std::string("    11  tip_interval    ") + c.in_force + "\n" + indent + c.note + "\n    12  tips_local ";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace tarn
