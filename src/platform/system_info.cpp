#include "platform/system_info.h"

#include <dirent.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

#include "platform/file.h"
#include "platform/format.h"
#include "platform/path.h"

namespace tarn::platform {
namespace {

// Network file systems by their type in the mount table.
constexpr std::string_view kRemoteTypes[] = {
    "nfs",        "nfs4",           "cifs",      "smb3",        "smbfs",       "ncpfs",      "9p",
    "afs",        "ceph",           "coda",      "glusterfs",   "lustre",      "davfs",      "sshfs",
    "fuse.sshfs", "fuse.glusterfs", "fuse.s3fs", "fuse.rclone", "fuse.davfs2", "fuse.cephfs"};

// The types df counts as dummies: no storage of their own.
constexpr std::string_view kKernelOnlyTypes[] = {
    "autofs", "proc",       "subfs",   "debugfs", "devpts", "fusectl", "fuse.portal",
    "mqueue", "rpc_pipefs", "sysfs",   "devfs",   "kernfs", "ignore",  "none"};

int octal(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

// A mount table field with its \ooo escapes decoded.
std::string unescape_field(std::string_view f) {
  std::string out;
  for (std::size_t i = 0; i < f.size(); ++i) {
    // The bound on i + 3 keeps all three digits inside the field; a backslash without three octal
    // digits after it is copied as it stands.
    if (f[i] == '\\' && i + 3 < f.size() && octal(f[i + 1]) >= 0 && octal(f[i + 2]) >= 0 &&
        octal(f[i + 3]) >= 0) {
      // For \040 this is 0 * 64 + 4 * 8 + 0 = 32, a blank.
      out += static_cast<char>(octal(f[i + 1]) * 64 + octal(f[i + 2]) * 8 + octal(f[i + 3]));
      i += 3;
    } else {
      out += f[i];
    }
  }
  return out;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A by-label link name with udev's \xHH escapes decoded.
std::string unescape_label(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0 &&
        hex(name[i + 3]) >= 0) {
      // For \x2f this is 2 * 16 + 15 = 47, a slash, which a link name could not hold unescaped.
      out += static_cast<char>(hex(name[i + 2]) * 16 + hex(name[i + 3]));
      i += 3;
    } else {
      out += name[i];
    }
  }
  return out;
}

// Follows every symbolic link; empty when the path cannot be resolved, which callers take as "no
// such target".
std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return {};
  return buf;
}

bool is_block_device(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

// The labels of a by-label directory by the device each links to (the
// device's real path); a device linked from two names keeps the first read.
std::map<std::string, std::string> labels_by_device(const std::string& by_label_dir) {
  std::map<std::string, std::string> labels;
  DIR* d = ::opendir(by_label_dir.c_str());
  if (d == nullptr) return labels;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string target = real_path(by_label_dir + "/" + name);
    // A dangling link resolves to nothing and is left out.
    if (!target.empty()) labels.emplace(target, unescape_label(name));
  }
  ::closedir(d);
  return labels;
}

std::string label_of(const std::string& device, const std::map<std::string, std::string>& labels) {
  const std::string target = real_path(device);
  if (target.empty()) return {};
  const auto it = labels.find(target);
  return it == labels.end() ? std::string() : it->second;
}

struct CxxRuntime {
  std::string library;
  std::string version;
};

// The C++ runtime among the loaded objects: its name and the version its file
// name carries (libstdc++.so.6.0.30 gives 6.0.30).
int find_cxx_runtime(dl_phdr_info* info, std::size_t, void* data) {
  // Returning 0 lets dl_iterate_phdr go on to the next object; 1 ends the walk at the first match.
  auto* found = static_cast<CxxRuntime*>(data);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  const std::string name = info->dlpi_name;
  for (const char* lib : {"libstdc++", "libc++"}) {
    const std::string prefix = std::string(lib) + ".so";
    // The prefix includes ".so", so a sibling such as libc++abi.so is not taken for libc++.
    if (base_name(name).rfind(prefix, 0) != 0) continue;
    // The loaded name is often a link with only the major version (libstdc++.so.6); the file it
    // leads to carries the full one.
    std::string file = base_name(real_path(name));
    // The path may fail to resolve or lead to a differently named file; the loaded name then
    // serves.
    if (file.rfind(prefix, 0) != 0) file = base_name(name);
    found->library = lib;
    // The prefix libstdc++.so has 12 characters, so the version starts at 13, past the dot. The
    // size check matters: substr would throw on a name that ends with the prefix.
    found->version = file.size() > prefix.size() + 1 ? file.substr(prefix.size() + 1) : "";
    return 1;
  }
  return 0;
}

}  // namespace

std::vector<MountEntry> parse_mount_table(std::string_view text) {
  std::vector<MountEntry> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::string_view line = next_line(text, pos);
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size() && fields.size() < 3) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      const std::size_t start = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    if (fields.size() < 3) continue;
    out.push_back({unescape_field(fields[0]), unescape_field(fields[1]), unescape_field(fields[2])});
  }
  return out;
}

FsKind fs_kind(std::string_view fs_type, bool on_block_device) {
  // The type is tested first, so a network type is Remote whatever on_block_device says.
  for (std::string_view t : kRemoteTypes)
    if (fs_type == t) return FsKind::Remote;
  return on_block_device ? FsKind::Local : FsKind::Other;
}

bool kernel_only_fs_type(std::string_view fs_type) {
  for (std::string_view t : kKernelOnlyTypes)
    if (fs_type == t) return true;
  return false;
}

std::string volume_label(const std::string& device, const std::string& by_label_dir) {
  return label_of(device, labels_by_device(by_label_dir));
}

std::vector<FileSystem> file_systems(const std::vector<MountEntry>& mounts, const std::string& by_label_dir) {
  std::vector<FileSystem> out;
  std::set<dev_t> seen;
  // Unset means not read yet, which differs from a directory read and found empty.
  std::optional<std::map<std::string, std::string>> labels;
  for (const MountEntry& m : mounts) {
    if (kernel_only_fs_type(m.fs_type)) continue;
    struct stat st;
    // insert reports false for a device number already seen, which drops the later mount. When
    // stat fails there is no number to compare, so the entry is kept.
    if (::stat(m.mount_point.c_str(), &st) == 0 && !seen.insert(st.st_dev).second) continue;
    FileSystem fs;
    fs.mount_point = m.mount_point;
    fs.device = m.device;
    fs.fs_type = m.fs_type;
    const bool block = is_block_device(m.device);
    fs.kind = fs_kind(m.fs_type, block);
    if (block) {
      // The label directory is read once, for the first block device.
      if (!labels) labels = labels_by_device(by_label_dir);
      fs.label = label_of(m.device, *labels);
    }
    struct statvfs v;
    if (::statvfs(m.mount_point.c_str(), &v) == 0) {
      fs.queried = true;
      // Block counts are in units of f_frsize; widening before the multiplication keeps large
      // sizes from overflowing a narrower type. 1000 blocks of 4096 give 4096000 bytes.
      fs.size_bytes = std::uint64_t{v.f_blocks} * v.f_frsize;
      fs.free_bytes = std::uint64_t{v.f_bavail} * v.f_frsize;
    }
    out.push_back(std::move(fs));
  }
  return out;
}

std::string root_device(const std::vector<MountEntry>& mounts) {
  // Overwritten at each match, so the last entry for "/" wins; stays empty when there is none.
  std::string device;
  for (const MountEntry& m : mounts)
    if (m.mount_point == "/") device = m.device;
  return device;
}

HostInfo host_info() {
  HostInfo h;
#if defined(__GLIBC__)
  h.c_library = "glibc";
  h.c_version = gnu_get_libc_version();
#else
  h.c_library = "libc";
#endif
  unsigned major = 0, minor = 0;
  // "2.36" gives 2 << 8 | 36 = 548, or 0x224. Without two numbers to read, as with an empty
  // version, the code stays 0.
  if (std::sscanf(h.c_version.c_str(), "%u.%u", &major, &minor) == 2) h.c_code = major << 8 | minor;

  CxxRuntime cxx;
  dl_iterate_phdr(find_cxx_runtime, &cxx);
#if defined(__GLIBCXX__)
  // Linked in statically: the version the build was made with.
  if (cxx.library.empty()) cxx = {"libstdc++", std::to_string(__GLIBCXX__)};
#endif
  h.cxx_library = cxx.library;
  h.cxx_version = cxx.version;

  struct utsname u;
  if (::uname(&u) == 0) {
    h.kernel_name = u.sysname;
    h.kernel_release = u.release;
  }

  const std::vector<MountEntry> mounts = parse_mount_table(read_whole("/proc/self/mounts"));
  h.boot_device = root_device(mounts);
  h.file_systems = file_systems(mounts, "/dev/disk/by-label");
  return h;
}

}  // namespace tarn::platform
