// What the system information screen shows of this machine: the runtime
// libraries and the kernel, and the mounted file systems with their sizes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::platform {

// One line of the kernel's mount table.
struct MountEntry {
  std::string device;       // the mount source, as the kernel names it
  std::string mount_point;
  std::string fs_type;
  bool operator==(const MountEntry&) const = default;
};

// The lines of a mount table text (/proc/self/mounts format: blank-separated
// fields with blanks, tabs, line feeds and backslashes written as \ooo), in
// order. Lines with fewer than three fields are skipped.
std::vector<MountEntry> parse_mount_table(std::string_view text);

enum class FsKind { Local, Remote, Other };

// Remote for the network file systems (by type), Local for one on a block
// device, Other for the rest.
FsKind fs_kind(std::string_view fs_type, bool on_block_device);

// Types that hold no files but show the kernel's own state (proc, sysfs,
// devpts, ...): left out of the file systems, as df leaves them out unless
// asked for all.
bool kernel_only_fs_type(std::string_view fs_type);

struct FileSystem {
  std::string mount_point;
  std::string device;
  std::string fs_type;
  std::string label;        // empty when the file system has none
  FsKind kind = FsKind::Other;
  bool queried = false;     // the size query succeeded
  std::uint64_t size_bytes = 0;
  std::uint64_t free_bytes = 0;  // what an ordinary user may still write
};

// The file systems of a mount table in mount order, each once, without the
// kernel-only types: a file system mounted again at a later place (a bind
// mount, the same device twice) keeps its first entry. Labels come from the symbolic links in `by_label_dir`
// (udev's /dev/disk/by-label: the name is the label, the link names the
// device).
std::vector<FileSystem> file_systems(const std::vector<MountEntry>& mounts,
                                     const std::string& by_label_dir);

// The label of `device` from `by_label_dir`; empty when none links to it.
std::string volume_label(const std::string& device, const std::string& by_label_dir);

struct HostInfo {
  std::string c_library;       // "glibc"
  std::string c_version;       // "2.36"
  unsigned c_code = 0;         // major << 8 | minor: 0x224
  std::string cxx_library;     // "libstdc++"; empty when unknown
  std::string cxx_version;     // "6.0.30"
  std::string kernel_name;     // "Linux"
  std::string kernel_release;  // "6.1.0-18-amd64"
  std::string boot_device;     // the device of the file system mounted at /
  std::vector<FileSystem> file_systems;
};

// The device of the file system in effect at "/": the last one mounted there.
std::string root_device(const std::vector<MountEntry>& mounts);

// This machine, from the running libraries, uname and /proc/self/mounts.
HostInfo host_info();

}  // namespace tarn::platform
