#include "screens/system_info.h"

#include <gtest/gtest.h>

#include "screen_fixture.h"
#include "texts.h"

namespace tarn {
namespace {

using platform::FileSystem;
using platform::FsKind;

using testtext::kTitle;
const std::string kHeading = "----------------------- The Tarn/2 System info screen  ----------------------";
const std::string kColumns = "Drive Label       FS      Where       Size        Free (% free)";

FileSystem fs(const std::string& mount, const std::string& label, const std::string& type, FsKind kind,
              std::uint64_t size, std::uint64_t free, bool queried = true) {
  FileSystem f;
  f.mount_point = mount;
  f.device = "/dev/fixture";
  f.label = label;
  f.fs_type = type;
  f.kind = kind;
  f.queried = queried;
  f.size_bytes = size;
  f.free_bytes = free;
  return f;
}

platform::HostInfo host(std::vector<FileSystem> file_systems, bool cxx = true) {
  platform::HostInfo h;
  h.c_library = "glibc";
  h.c_version = "2.36";
  h.c_code = 0x224;
  if (cxx) {
    h.cxx_library = "libstdc++";
    h.cxx_version = "6.0.30";
  }
  h.kernel_name = "Linux";
  h.kernel_release = "6.1.0-18-amd64";
  h.boot_device = "/dev/sda1";
  h.file_systems = std::move(file_systems);
  return h;
}

// The rows of the page from the runtime line down to the exit line.
std::vector<std::string> page_body(const console::Screen& s) {
  std::vector<std::string> r = rows_of(s);
  std::size_t end = 3;
  while (end < r.size() && r[end] != kExit) ++end;
  return std::vector<std::string>(r.begin() + 3, r.begin() + static_cast<std::ptrdiff_t>(std::min(end + 1, r.size())));
}

TEST(SystemInfo, LinesForEachKindOfFileSystem) {
  struct Case {
    const char* what;
    platform::HostInfo info;
    std::vector<std::string> body;
  };
  const std::uint64_t gib = 1ull << 30;
  const Case cases[] = {
      {"local, remote, absent, 5 GB, full, other, empty",
       host({fs("/", "SYSTEM", "ext4", FsKind::Local, 1000000000, 250000000),
             fs("/srv", "", "nfs4", FsKind::Remote, 2000000000, 1000000000),
             fs("/media/usb", "STICK", "vfat", FsKind::Local, 0, 0, false),
             fs("/data", "BIG", "xfs", FsKind::Local, 5 * gib, gib),
             fs("/home", "", "ext4", FsKind::Local, 2000000000, 0),
             fs("/tmp", "", "tmpfs", FsKind::Other, 1048576, 524288),
             fs("/proc", "", "proc", FsKind::Other, 0, 0)}),
       {"glibc version: 2.36 (0x224) - libstdc++ version: 6.0.30",
        "",
        "Linux version is 6.1.0-18-amd64. Started from drive /dev/sda1.",
        "",
        kColumns,
        "/    SYSTEM       ext4    Local    953.67 MB    238.42 MB (25%)",
        "/srv              nfs4    Remote  1907.35 MB    953.67 MB (50%)",
        // A mount point wider than the column stands above its figures.
        "/data",
        "     BIG          xfs     Local   5120.00 MB   1024.00 MB (20%)",
        "/tmp              tmpfs   Other      1.00 MB      0.50 MB (50%)",
        "",
        // The full /home counts; /srv, /tmp and the absent stick do not.
        "Local drives total:               7981.02 MB   1262.42 MB (%16)",
        kExit}},
      {"only remote, no C++ runtime found",
       host({fs("/srv", "", "cifs", FsKind::Remote, 2000000000, 1000000000)}, false),
       {"glibc version: 2.36 (0x224)",
        "Linux version is 6.1.0-18-amd64. Started from drive /dev/sda1.",
        "",
        kColumns,
        "/srv              cifs    Remote  1907.35 MB    953.67 MB (50%)",
        "",
        kExit}},
      {"a full local one alone: no free total, no totals line",
       host({fs("/", "", "ext4", FsKind::Local, 2000000000, 0)}),
       {"glibc version: 2.36 (0x224) - libstdc++ version: 6.0.30", "",
        "Linux version is 6.1.0-18-amd64. Started from drive /dev/sda1.", "", kColumns, "", kExit}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenFixture f(80, 50);
    f.term.push_key('x');
    show_system_info(f.sys, c.info);
    ASSERT_EQ(f.term.waits.size(), 1u);
    const console::Screen& page = f.term.waits[0];
    EXPECT_EQ(page.row_trimmed(0), kTitle);
    EXPECT_EQ(page.row_trimmed(1), "");
    EXPECT_EQ(page.row_trimmed(2), kHeading);
    EXPECT_EQ(page_body(page), c.body);
    for (int y = 2; y < 3 + static_cast<int>(c.body.size()); ++y) ASSERT_EQ(page.at(0, y).attr, 0x07) << y;
    EXPECT_TRUE(all_blank(f.screen()));
  }
}

// Thirty local file systems on 25 rows: the first page breaks after the
// sixteenth, only 23 are listed, all thirty count in the totals.
TEST(SystemInfo, PagesAndListsAtMost23) {
  std::vector<FileSystem> many;
  for (int i = 1; i <= 30; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "/m%02d", i);
    many.push_back(fs(name, "", "ext4", FsKind::Local, 1048576, 524288));
  }
  ScreenFixture f;
  f.term.push_keys(" x");
  show_system_info(f.sys, host(many));
  ASSERT_EQ(f.term.waits.size(), 2u);
  auto first = rows_of(f.term.waits[0]);
  EXPECT_EQ(first[8], "/m01              ext4    Local      1.00 MB      0.50 MB (50%)");
  EXPECT_EQ(first[23], "/m16              ext4    Local      1.00 MB      0.50 MB (50%)");
  EXPECT_EQ(first[24], "--more--");
  auto second = rows_of(f.term.waits[1]);
  EXPECT_EQ(second[0], "/m17              ext4    Local      1.00 MB      0.50 MB (50%)");
  EXPECT_EQ(second[6], "/m23              ext4    Local      1.00 MB      0.50 MB (50%)");
  EXPECT_EQ(second[7], "");
  EXPECT_EQ(second[8], "Local drives total:                 30.00 MB     15.00 MB (%50)");
  EXPECT_EQ(second[9], kExit);
}

}  // namespace
}  // namespace tarn
