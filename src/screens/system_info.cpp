#include "screens/system_info.h"

#include <cassert>
#include <cstdint>
#include <iterator>

#include "console/console.h"
#include "platform/format.h"
#include "furniture/pager.h"

namespace tarn {
namespace {

// Width of the drive column, where a drive letter and its colon stood.
constexpr std::size_t kDriveWidth = 4;

// Sizes in the unit that keeps them within the columns: megabytes while the
// figure has at most four digits before its point, else gigabytes, else
// terabytes (four digits of terabytes reach 9.7 petabytes). Each figure then
// starts with a blank in its eight columns, which parts it from the Where
// column before it.
struct Scaled {
  double size;
  double free;
  const char* unit;
};

Scaled scaled(std::uint64_t size_bytes, std::uint64_t free_bytes) {
  struct Unit {
    double bytes;
    const char* name;
  };
  constexpr Unit kUnits[] = {{1048576.0, "MB"}, {1073741824.0, "GB"}, {1099511627776.0, "TB"}};
  const double larger = static_cast<double>(size_bytes > free_bytes ? size_bytes : free_bytes);
  std::size_t i = 0;
  // 9999.995 and more would round to five digits.
  while (i + 1 < std::size(kUnits) && larger / kUnits[i].bytes >= 9999.995) ++i;
  const Unit& u = kUnits[i];
  return {static_cast<double>(size_bytes) / u.bytes, static_cast<double>(free_bytes) / u.bytes, u.name};
}

// The Where column; its last blank is the one the size figure starts with.
const char* where(platform::FsKind k) {
  switch (k) {
    case platform::FsKind::Local: return "Local ";
    case platform::FsKind::Remote: return "Remote";
    case platform::FsKind::Other: break;
  }
  return "Other ";
}

double percent_free(std::uint64_t free_bytes, std::uint64_t size_bytes) {
  return static_cast<double>(free_bytes) / static_cast<double>(size_bytes) * 100.0;
}

// A line whose texts come from the system (mount points, labels): drawn as
// glyphs, then the line end.
void put_line(console::Screen& s, const std::string& text) {
  s.put_glyphs(text);
  s.put("\n");
}

// The lines of the screen below its title bar; at a stop asked for at a
// page break, no more of them.
void put_system_info(System& sys, const platform::HostInfo& host) {
  console::Screen& s = sys.console->screen;
  s.put("\n----------------------- The Tarn/2 System info screen  ----------------------\n");

  s.put_glyphs(platform::format("%s version: %s (0x%x)", host.c_library.c_str(), host.c_version.c_str(),
                                host.c_code));
  if (!host.cxx_library.empty()) {
    put_line(s, platform::format(" - %s version: %s", host.cxx_library.c_str(), host.cxx_version.c_str()));
    if (page_break(sys)) return;
  }
  s.put("\n");
  if (page_break(sys)) return;

  put_line(s, platform::format("%s version is %s. Started from drive %s.", host.kernel_name.c_str(),
                               host.kernel_release.c_str(), host.boot_device.c_str()));
  if (page_break(sys)) return;
  s.put("\n");
  if (page_break(sys)) return;

  s.put("Drive Label       FS      Where       Size        Free (% free)\n");
  if (page_break(sys)) return;

  // Sums in bytes, in 64 bits: an unlisted local file system still counts.
  std::uint64_t local_size = 0;
  std::uint64_t local_free = 0;
  for (const platform::FileSystem& fs : host.file_systems) {
    if (!fs.queried) continue;
    if (fs.kind == platform::FsKind::Local) {
      local_size += fs.size_bytes;
      local_free += fs.free_bytes;
    }
    // Listed unless it has no size (df leaves those out too); a full one is
    // listed with 0 free, as it is the one the operator must see. As many
    // as there are, page after page.
    if (fs.size_bytes == 0) continue;
    // A mount point wider than the drive column stands on a line of its own
    // and the figures follow below it, as df shows a long name.
    const bool own_line = fs.mount_point.size() > kDriveWidth;
    if (own_line) {
      put_line(s, fs.mount_point);
      if (page_break(sys)) return;
    }
    // The type column holds eight characters and a blank.
    const Scaled v = scaled(fs.size_bytes, fs.free_bytes);
    put_line(s, platform::format("%-4s %-12s %-8s %s%8.2f %s  %8.2f %s (%2.0f%%)",
                                 own_line ? "" : fs.mount_point.c_str(), fs.label.c_str(), fs.fs_type.c_str(),
                                 where(fs.kind), v.size, v.unit, v.free, v.unit,
                                 percent_free(fs.free_bytes, fs.size_bytes)));
    if (page_break(sys)) return;
  }

  s.put("\n");
  if (local_size != 0 && local_free != 0) {
    const Scaled v = scaled(local_size, local_free);
    s.printf("Local drives total:              %8.2f %s  %8.2f %s (%%%2.0f) \n", v.size, v.unit, v.free, v.unit,
             percent_free(local_free, local_size));
  }
  // The last pause: the end follows whatever the answer.
  static_cast<void>(page_break(sys));
}

}  // namespace

void show_system_info(System& sys) { show_system_info(sys, platform::host_info()); }

void show_system_info(System& sys, const platform::HostInfo& host) {
  assert(sys.screen_lock.held_by_me());
  begin_info_screen(sys);
  put_system_info(sys, host);
  end_info_screen(sys);
}

}  // namespace tarn
