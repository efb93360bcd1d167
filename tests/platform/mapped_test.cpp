#include "platform/mapped.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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
    EXPECT_EQ(look_mapped(fd, 3 * kPage, touch_byte, &probe), c.expected);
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
  EXPECT_EQ(look_mapped(fd, 0, touch_byte, &probe), kLookFailed);
  EXPECT_EQ(look_mapped(-1, kPage, touch_byte, &probe), kLookFailed);
  ::close(fd);
}

void look_then_raise(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Probe probe{fd, -1, 0};
  look_mapped(fd, kPage, touch_byte, &probe);  // the handler is in place now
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
