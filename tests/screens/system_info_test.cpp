/*
 * Checks the system information page against made-up hosts, so that the results do not depend on
 * the machine running the tests. fs builds one file system record, host wraps a list of them with
 * fixed library and kernel versions, and show_system_info gets the result as an argument. One test
 * compares whole pages on 50 rows, where page_body cuts out the part below the heading; the other
 * follows a long list through the page breaks of a 25-row screen.
 */
#include "screens/system_info.h"

#include <gtest/gtest.h>

#include "screen_fixture.h"
#include "texts.h"

namespace tarn {
namespace {

using platform::FileSystem;
using platform::FsKind;

using testtext::kTitle;
const std::string kInfoHeading = "----------------------- The Tarn/2 System info screen  ----------------------";
const std::string kColumns = "Drive Label       FS      Where       Size        Free (% free)";

// A record with queried false, or with a size of 0, is one the page leaves out; a free of 0 with a
// real size is a full file system and is listed. The device is the same for all, as no expected
// row shows it.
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

// With cxx false the C++ fields keep their defaults, which stands for a runtime that was not
// found. The page then ends the first line after the C library and also drops the blank line below
// it.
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
  // Body rows start at 3, below title, blank line and heading. If the exit line is missing, end
  // equals r.size(), and the min keeps end + 1 from passing the end; the comparison then fails on
  // the surplus rows.
  return std::vector<std::string>(r.begin() + 3, r.begin() + static_cast<std::ptrdiff_t>(std::min(end + 1, r.size())));
}

TEST(SystemInfo, LinesForEachKindOfFileSystem) {
  struct Case {
    const char* what;
    platform::HostInfo info;
    std::vector<std::string> body;
  };
  const std::uint64_t mib = 1ull << 20;
  const std::uint64_t gib = 1ull << 30;
  const std::uint64_t tib = 1ull << 40;
  const std::uint64_t pib = 1ull << 50;
  // A size moves to the next unit when it would print as 10000.00 or more: 9999.994 MB still
  // prints as 9999.99 MB, but 9999.996 MB becomes 9.77 GB. Free space uses the unit of its size,
  // so 1 TB free of 5 prints as 1024.00 GB beside 5120.00 GB. The first total adds the local sizes
  // 953.67, 5120.00 and 1907.35 to 7981.02 MB, with 238.42 + 1024.00 = 1262.42 MB free, which is
  // 16 percent.
  const Case cases[] = {
      {"local, remote, absent, 5 GB, full, other, empty",
       host({fs("/", "SYSTEM", "ext4", FsKind::Local, 1000000000, 250000000),
             fs("/srv", "", "nfs4", FsKind::Remote, 2000000000, 1000000000),
             fs("/media/usb", "STICK", "vfat", FsKind::Local, 0, 0, false),
             fs("/data", "BIG", "xfs", FsKind::Local, 5 * gib, gib),
             fs("/home", "", "ext4", FsKind::Local, 2000000000, 0),
             fs("/tmp", "", "tmpfs", FsKind::Other, 1048576, 524288),
             fs("/sys/fs/cgroup/cpu", "", "cgroup", FsKind::Other, 0, 0)}),
       {"glibc version: 2.36 (0x224) - libstdc++ version: 6.0.30",
        "",
        "Linux version is 6.1.0-18-amd64. Started from drive /dev/sda1.",
        "",
        kColumns,
        "/    SYSTEM       ext4     Local   953.67 MB    238.42 MB (25%)",
        "/srv              nfs4     Remote 1907.35 MB    953.67 MB (50%)",
        // A mount point wider than the column stands above its figures.
        "/data",
        "     BIG          xfs      Local  5120.00 MB   1024.00 MB (20%)",
        // The full one is the one to see: listed with 0 free.
        "/home",
        "                  ext4     Local  1907.35 MB      0.00 MB ( 0%)",
        "/tmp              tmpfs    Other     1.00 MB      0.50 MB (50%)",
        // One without a size is not listed.
        "",
        // The full /home counts; /srv, /tmp and the absent stick do not.
        "Local drives total:               7981.02 MB   1262.42 MB (%16)",
        kExit}},
      {"eight-character types; megabytes, gigabytes and terabytes up to petabytes",
       host({fs("/dev", "", "devtmpfs", FsKind::Other, 12627824640, 12627824640),
             fs("/big", "", "ext4", FsKind::Local, 100000 * mib, 50000 * mib),
             fs("/sq", "", "squashfs", FsKind::Local, 10485753708, 0),  // 9999.994 MB
             fs("/sq2", "", "squashfs", FsKind::Local, 10485755805, 0),  // 9999.996 MB
             fs("/tb", "", "xfs", FsKind::Local, 5 * tib, tib),
             fs("/pb", "DATA", "ext4", FsKind::Local, 3 * pib, pib),
             fs("/nas", "", "nfs4", FsKind::Remote, 20 * tib, 10 * tib)}),
       {"glibc version: 2.36 (0x224) - libstdc++ version: 6.0.30",
        "",
        "Linux version is 6.1.0-18-amd64. Started from drive /dev/sda1.",
        "",
        kColumns,
        "/dev              devtmpfs Other    11.76 GB     11.76 GB (100%)",
        "/big              ext4     Local    97.66 GB     48.83 GB (50%)",
        "/sq               squashfs Local  9999.99 MB      0.00 MB ( 0%)",
        "/sq2              squashfs Local     9.77 GB      0.00 GB ( 0%)",
        "/tb               xfs      Local  5120.00 GB   1024.00 GB (20%)",
        "/pb  DATA         ext4     Local  3072.00 TB   1024.00 TB (33%)",
        "/nas              nfs4     Remote   20.00 TB     10.00 TB (50%)",
        "",
        "Local drives total:               3077.11 TB   1025.05 TB (%33)",
        kExit}},
      {"only remote, no C++ runtime found",
       host({fs("/srv", "", "cifs", FsKind::Remote, 2000000000, 1000000000)}, false),
       {"glibc version: 2.36 (0x224)",
        "Linux version is 6.1.0-18-amd64. Started from drive /dev/sda1.",
        "",
        kColumns,
        "/srv              cifs     Remote 1907.35 MB    953.67 MB (50%)",
        "",
        kExit}},
      {"a full local one alone: listed, but no free total, so no totals line",
       host({fs("/", "", "ext4", FsKind::Local, 2000000000, 0)}),
       {"glibc version: 2.36 (0x224) - libstdc++ version: 6.0.30", "",
        "Linux version is 6.1.0-18-amd64. Started from drive /dev/sda1.", "", kColumns,
        "/                 ext4     Local  1907.35 MB      0.00 MB ( 0%)", "", kExit}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenFixture f(80, 50);
    f.term.push_key('x');
    show_system_info(f.sys, c.info);
    // An ASSERT, because waits[0] is read right after it.
    ASSERT_EQ(f.term.waits.size(), 1u);
    const console::Screen& page = f.term.waits[0];
    EXPECT_EQ(page.row_trimmed(0), kTitle);
    EXPECT_EQ(page.row_trimmed(1), "");
    EXPECT_EQ(page.row_trimmed(2), kInfoHeading);
    EXPECT_EQ(page_body(page), c.body);
    // The body begins on row 3, so its last row is 2 + size; starting at 2 takes in the heading as
    // well.
    for (int y = 2; y < 3 + static_cast<int>(c.body.size()); ++y) ASSERT_EQ(page.at(0, y).attr, 0x07) << y;
    EXPECT_TRUE(all_blank(f.screen()));
  }
}

// Every file system is listed, page after page: thirty on 25 rows break
// after the sixteenth, and sixty after the sixteenth and the fortieth.
TEST(SystemInfo, PagesThroughAllFileSystems) {
  struct Case {
    int count;
    std::vector<int> last_on_page;  // the last file system on each page but the last
    std::string total;
  };
  // Each made-up file system has 1 MB with half of it free, so the totals are the count and half
  // the count.
  const Case cases[] = {
      {30, {16}, "Local drives total:                 30.00 MB     15.00 MB (%50)"},
      {60, {16, 40}, "Local drives total:                 60.00 MB     30.00 MB (%50)"},
  };
  auto row = [](int i) {
    // The doubled percent sign prints as one. Two-digit numbers keep the names at four characters,
    // narrow enough to share a line with the figures.
    char line[96];
    std::snprintf(line, sizeof line, "/m%02d              ext4     Local     1.00 MB      0.50 MB (50%%)", i);
    return std::string(line);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<FileSystem> many;
    for (int i = 1; i <= c.count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "/m%02d", i);
      many.push_back(fs(name, "", "ext4", FsKind::Local, 1048576, 524288));
    }
    ScreenFixture f;
    // One blank for each page break, then the x that closes the page: two breaks need two blanks
    // and an x.
    f.term.push_keys((std::string(c.last_on_page.size(), ' ') + "x").c_str());
    show_system_info(f.sys, host(many));
    EXPECT_EQ(f.term.pending_keys(), 0u);
    ASSERT_EQ(f.term.waits.size(), c.last_on_page.size() + 1);
    // Carried on from page to page, so a file system skipped or repeated at a break makes the next
    // row differ.
    int next = 1;
    for (std::size_t p = 0; p <= c.last_on_page.size(); ++p) {
      SCOPED_TRACE(testing::Message() << "page " << p);
      const auto rows = rows_of(f.term.waits[p]);
      // On the first page rows 0 to 7 go to the title, the versions and the column heads, which
      // leaves rows 8 to 23 for 16 entries. A later page starts at row 0 and holds 24, so the
      // second break comes after 16 + 24 = 40.
      int y = p == 0 ? 8 : 0;
      const int last = p < c.last_on_page.size() ? c.last_on_page[p] : c.count;
      for (; next <= last; ++next, ++y) ASSERT_EQ(rows[static_cast<std::size_t>(y)], row(next));
      if (p < c.last_on_page.size()) {
        EXPECT_EQ(y, 24);
        EXPECT_EQ(rows[24], "--more--");
        // Blank line, total and exit line come once, after the last entry, so the pages before it
        // have nothing more to check.
        continue;
      }
      EXPECT_EQ(rows[static_cast<std::size_t>(y)], "");
      EXPECT_EQ(rows[static_cast<std::size_t>(y + 1)], c.total);
      EXPECT_EQ(rows[static_cast<std::size_t>(y + 2)], kExit);
    }
  }
}

}  // namespace
}  // namespace tarn
