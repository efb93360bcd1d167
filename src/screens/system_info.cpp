#include "screens/system_info.h"

#include <cassert>
#include <cstdint>

#include "console/console.h"
#include "platform/format.h"
#include "furniture/pager.h"

namespace tarn {
namespace {

// The table shows at most as many file systems as there were drive letters
// from C: to Y:.
constexpr int kMaxListed = 23;
// Width of the drive column, where a drive letter and its colon stood.
constexpr std::size_t kDriveWidth = 4;

double megabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / 1048576.0; }

const char* where(platform::FsKind k) {
  switch (k) {
    case platform::FsKind::Local: return "Local  ";
    case platform::FsKind::Remote: return "Remote ";
    case platform::FsKind::Other: break;
  }
  return "Other  ";
}

// A line whose texts come from the system (mount points, labels): drawn as
// glyphs, then the line end.
void put_line(console::Screen& s, const std::string& text) {
  s.put_glyphs(text);
  s.put("\n");
}

}  // namespace

void show_system_info(System& sys) { show_system_info(sys, platform::host_info()); }

void show_system_info(System& sys, const platform::HostInfo& host) {
  assert(sys.screen_lock.held_by_me());
  console::Screen& s = sys.console->screen;
  begin_info_screen(sys);
  s.put("\n----------------------- The Tarn/2 System info screen  ----------------------\n");

  s.put_glyphs(platform::format("%s version: %s (0x%x)", host.c_library.c_str(), host.c_version.c_str(),
                                host.c_code));
  if (!host.cxx_library.empty()) {
    put_line(s, platform::format(" - %s version: %s", host.cxx_library.c_str(), host.cxx_version.c_str()));
    page_break(sys);
  }
  s.put("\n");
  page_break(sys);

  put_line(s, platform::format("%s version is %s. Started from drive %s.", host.kernel_name.c_str(),
                               host.kernel_release.c_str(), host.boot_device.c_str()));
  page_break(sys);
  s.put("\n");
  page_break(sys);

  s.put("Drive Label       FS      Where       Size        Free (% free)\n");
  page_break(sys);

  // Sums in bytes, in 64 bits: a full or unlisted local file system still
  // counts.
  std::uint64_t local_size = 0;
  std::uint64_t local_free = 0;
  int listed = 0;
  for (const platform::FileSystem& fs : host.file_systems) {
    if (!fs.queried) continue;
    if (fs.kind == platform::FsKind::Local) {
      local_size += fs.size_bytes;
      local_free += fs.free_bytes;
    }
    if (fs.size_bytes == 0 || fs.free_bytes == 0 || listed == kMaxListed) continue;
    ++listed;
    // A mount point wider than the drive column stands on a line of its own
    // and the figures follow below it, as df shows a long name.
    const bool own_line = fs.mount_point.size() > kDriveWidth;
    if (own_line) {
      put_line(s, fs.mount_point);
      page_break(sys);
    }
    const double size_mb = megabytes(fs.size_bytes);
    const double free_mb = megabytes(fs.free_bytes);
    put_line(s, platform::format("%-4s %-12s %-8s%s%8.2f MB  %8.2f MB (%2.0f%%)",
                                 own_line ? "" : fs.mount_point.c_str(),
                                 fs.label.c_str(), fs.fs_type.c_str(), where(fs.kind), size_mb, free_mb,
                                 free_mb / size_mb * 100.0));
    page_break(sys);
  }

  s.put("\n");
  if (local_size != 0 && local_free != 0) {
    s.printf("Local drives total:              %8.2f MB  %8.2f MB (%%%2.0f) \n", megabytes(local_size),
             megabytes(local_free), megabytes(local_free) / megabytes(local_size) * 100.0);
  }
  page_break(sys);
  end_info_screen(sys);
}

}  // namespace tarn
