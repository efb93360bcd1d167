#include "platform/mapped.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/scratch_dir.h"

namespace tarn::platform {
namespace {

using testing::put_bytes;
using testing::ScratchDir;

constexpr std::size_t kPage = 4096;

struct Probe {
  int fd = -1;
  std::int64_t cut_to = -1;  // the file is cut to this size before the touch; -1: not cut
  std::size_t touch = 0;     // the byte read
};

// Returns the byte at `touch`, after cutting the file short (when asked)
// from inside the look as another process would.
std::int64_t touch_byte(const unsigned char* bytes, std::size_t length, void* context) {
  auto* probe = static_cast<Probe*>(context);
  if (probe->cut_to >= 0 && ::ftruncate(probe->fd, probe->cut_to) != 0) return -5;
  if (probe->touch >= length) return -6;
  return bytes[probe->touch];
}

// A look reads the bytes in place; a file cut short under it ends the look
// as a failure, the process goes on, and the next look works again.
TEST(LookMapped, AFileCutShortEndsTheLookNotTheProcess) {
  struct Case {
    const char* what;
    std::int64_t cut_to;
    std::size_t touch;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"the first byte", -1, 0, 'a'},
      {"the last byte of the third page", -1, 3 * kPage - 1, 'c'},
      {"a page cut off before it is touched", kPage, 2 * kPage + 10, kLookFailed},
      {"the whole file cut off", 0, 5, kLookFailed},
      {"a page that stays after the cut", kPage, 10, 'a'},
  };
  ScratchDir dir;
  const std::string path = dir.path() + "/users";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_bytes(path, std::string(kPage, 'a') + std::string(kPage, 'b') + std::string(kPage, 'c'));
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Probe probe{fd, c.cut_to, c.touch};
    KeptMapping kept;
    EXPECT_EQ(kept.look(fd, 3 * kPage, touch_byte, &probe), c.expected);
    // A failed look dropped the mapping: the next one maps what is there.
    if (c.cut_to > 0) {
      probe = Probe{fd, -1, 0};
      EXPECT_EQ(kept.look(fd, static_cast<std::size_t>(c.cut_to), touch_byte, &probe), 'a');
    }
    ::close(fd);
  }
}

// One kept mapping over a file that others write, lengthen, cut and
// replace: every look sees the file as it is at that moment.
TEST(KeptMapping, EveryLookSeesTheFileAsItIsNow) {
  ScratchDir dir;
  const std::string path = dir.path() + "/users";
  const std::string other = dir.path() + "/users.new";
  struct Step {
    const char* what;
    std::function<void()> change;  // done before the look, with no descriptor of ours open
    std::size_t length;            // the length looked at (the file's size then)
    std::size_t touch;
    std::int64_t expected;
  };
  const auto write_at = [&](off_t at, char c) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &c, 1, at), 1);
    ::close(fd);
  };
  const auto cut_to = [&](off_t size) { ASSERT_EQ(::truncate(path.c_str(), size), 0); };
  const Step steps[] = {
      {"the first look maps the file", [] {}, 2 * kPage, kPage + 1, 'b'},
      {"a byte written in place shows", [&] { write_at(kPage + 1, 'z'); }, 2 * kPage, kPage + 1, 'z'},
      {"a page added shows", [&] { put_bytes(path, std::string(kPage, 'a') + std::string(kPage, 'z') + "cc"); },
       2 * kPage + 2, 2 * kPage + 1, 'c'},
      {"a file cut short is looked at as far as it goes", [&] { cut_to(kPage); }, kPage, kPage - 1, 'a'},
      {"and lengthened again shows what is new",
       [&] {
         cut_to(0);
         put_bytes(path, std::string(2 * kPage, 'n'));
       },
       2 * kPage, kPage + 7, 'n'},
      {"a file replaced by a rename shows the new file",
       [&] {
         put_bytes(other, std::string(kPage, 'r'));
         ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
       },
       kPage, 9, 'r'},
  };
  put_bytes(path, std::string(kPage, 'a') + std::string(kPage, 'b'));
  KeptMapping kept;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Probe probe{fd, -1, step.touch};
    EXPECT_EQ(kept.look(fd, step.length, touch_byte, &probe), step.expected);
    ::close(fd);
  }
}

TEST(LookMapped, NothingToMap) {
  ScratchDir dir;
  const std::string path = dir.path() + "/empty";
  put_bytes(path, "");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Probe probe{fd, -1, 0};
  KeptMapping kept;
  EXPECT_EQ(kept.look(fd, 0, touch_byte, &probe), kLookFailed);
  EXPECT_EQ(kept.look(-1, kPage, touch_byte, &probe), kLookFailed);
  ::close(fd);
}

void look_then_raise(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Probe probe{fd, -1, 0};
  KeptMapping kept;
  kept.look(fd, kPage, touch_byte, &probe);  // the handler is in place now
  ::raise(SIGBUS);
}

// A SIGBUS that no look caused still ends the process, by the earlier
// action (the default, or a sanitizer's report).
TEST(LookMappedDeathTest, AnotherSigbusStillEndsTheProcess) {
  ScratchDir dir;
  const std::string path = dir.path() + "/users";
  put_bytes(path, std::string(kPage, 'a'));
  const auto ended = [](int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0); };
  EXPECT_EXIT(look_then_raise(path), ended, "");
}

}  // namespace
}  // namespace tarn::platform
