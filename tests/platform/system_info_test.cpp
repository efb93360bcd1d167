#include "platform/system_info.h"

#include <gtest/gtest.h>

#include "test_util.h"
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/scratch_dir.h"

namespace tarn::platform {
namespace {

using testing::put_bytes;
using testing::ScratchDir;

TEST(MountTable, FieldsInOrderWithEscapesDecoded) {
  const std::string text =
      "sysfs /sys sysfs rw,nosuid 0 0\n"
      "/dev/sda2 / ext4 rw,relatime 0 0\n"
      "//nas/share\\040one /mnt/my\\040share cifs rw 0 0\n"
      "server:/export /srv/back\\134slash nfs4 rw 0 0\n"
      "two fields\n"
      "\n"
      "/dev/sdc1 /mnt/odd\\04 vfat rw 0 0\n"
      "/dev/sdb1 /mnt/tab\\011and\\012line vfat rw 0 0";
  const std::vector<MountEntry> expect = {
      {"sysfs", "/sys", "sysfs"},
      {"/dev/sda2", "/", "ext4"},
      {"//nas/share one", "/mnt/my share", "cifs"},
      {"server:/export", "/srv/back\\slash", "nfs4"},
      {"/dev/sdc1", "/mnt/odd\\04", "vfat"},  // not a whole escape: kept as it is
      {"/dev/sdb1", "/mnt/tab\tand\nline", "vfat"},
  };
  EXPECT_EQ(parse_mount_table(text), expect);
}

TEST(MountTable, KindFromTypeAndDevice) {
  struct Case {
    const char* type;
    bool block;
    FsKind kind;
  };
  const Case cases[] = {
      {"ext4", true, FsKind::Local},       {"xfs", true, FsKind::Local},
      {"ext4", false, FsKind::Other},      {"tmpfs", false, FsKind::Other},
      {"nfs", false, FsKind::Remote},      {"nfs4", false, FsKind::Remote},
      {"cifs", false, FsKind::Remote},     {"smb3", false, FsKind::Remote},
      {"fuse.sshfs", false, FsKind::Remote}, {"9p", false, FsKind::Remote},
      {"nfs", true, FsKind::Remote},       {"fuseblk", true, FsKind::Local},
  };
  for (const Case& c : cases) EXPECT_EQ(fs_kind(c.type, c.block), c.kind) << c.type << " " << c.block;
}

// The types df leaves out as dummies; those that hold files, in memory or
// not, stay.
TEST(MountTable, KernelOnlyTypes) {
  for (const char* t : {"proc", "sysfs", "devpts", "debugfs", "mqueue", "fusectl", "autofs", "rpc_pipefs"})
    EXPECT_TRUE(kernel_only_fs_type(t)) << t;
  for (const char* t : {"ext4", "tmpfs", "devtmpfs", "overlay", "nfs4", "squashfs", "cgroup2", "", "procfs"})
    EXPECT_FALSE(kernel_only_fs_type(t)) << t;
}

// A fixture table over real directories: a second mount of the same file
// system is dropped, a kernel-only type is left out, a mount point that is
// not there is kept but not sized.
TEST(MountTable, FileSystemsOncePerFileSystemWithSizes) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("a"));
  std::filesystem::create_directory(dir.file("b"));
  put_bytes(dir.file("dev"), "");
  const std::vector<MountEntry> table = {
      // Left out before the duplicates are found: it does not hide the
      // file system its directory lies on.
      {"proc", dir.file("b"), "proc"},
      {dir.file("dev"), dir.file("a"), "ext4"},
      {"again", dir.file("b"), "ext4"},
      {"proc", "/proc", "proc"},
      {"sysfs", "/sys", "sysfs"},
      {"srv:/x", dir.file("missing"), "nfs"},
  };
  const std::vector<FileSystem> got = file_systems(table, dir.file("no-labels"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].mount_point, dir.file("a"));
  EXPECT_EQ(got[0].device, dir.file("dev"));
  EXPECT_EQ(got[0].kind, FsKind::Other);  // a plain file is no block device
  EXPECT_TRUE(got[0].queried);
  EXPECT_GT(got[0].size_bytes, 0u);
  EXPECT_LE(got[0].free_bytes, got[0].size_bytes);
  EXPECT_EQ(got[1].mount_point, dir.file("missing"));
  EXPECT_EQ(got[1].kind, FsKind::Remote);
  EXPECT_FALSE(got[1].queried);
}

TEST(MountTable, LabelFromTheLinkThatNamesTheDevice) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("by-label"));
  for (const char* d : {"devA", "devB", "devC"}) put_bytes(dir.file(d), "");
  ASSERT_EQ(::symlink("../devA", dir.file("by-label/My\\x20Disk").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("devB").c_str(), dir.file("by-label/OTHER").c_str()), 0);
  EXPECT_EQ(volume_label(dir.file("devA"), dir.file("by-label")), "My Disk");
  EXPECT_EQ(volume_label(dir.file("devB"), dir.file("by-label")), "OTHER");
  EXPECT_EQ(volume_label(dir.file("devC"), dir.file("by-label")), "");
  EXPECT_EQ(volume_label(dir.file("devA"), dir.file("none")), "");
}

TEST(MountTable, RootDeviceIsTheLastMountedAtRoot) {
  EXPECT_EQ(root_device({{"overlay", "/", "overlay"}, {"/dev/sda1", "/boot", "ext4"}, {"/dev/vdb", "/", "ext4"}}),
            "/dev/vdb");
  EXPECT_EQ(root_device({{"/dev/sda1", "/boot", "ext4"}}), "");
}

TEST(HostInfo, ThisMachine) {
  const HostInfo h = host_info();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(h.c_version, m, std::regex(R"((\d+)\.(\d+).*)"))) << h.c_version;
  EXPECT_EQ(h.c_code, static_cast<unsigned>(std::stoi(m[1]) * 256 + std::stoi(m[2])));
  EXPECT_EQ(h.cxx_library, "libstdc++");
  EXPECT_TRUE(std::regex_match(h.cxx_version, std::regex(R"(\d+(\.\d+)+)"))) << h.cxx_version;
  EXPECT_FALSE(h.kernel_name.empty());
  // In a chroot (or a container whose root is no mount of its own) the mount
  // table lists no file system at /: there is no boot device to name then.
  if (!testutil::root_is_a_mount_point()) {
    EXPECT_EQ(h.boot_device, "");
    GTEST_SKIP() << "/ is not a mount point here (a chroot or a container): no boot device or size of / to check";
  }
  EXPECT_FALSE(h.boot_device.empty());
  bool root_sized = false;
  for (const FileSystem& fs : h.file_systems)
    if (fs.mount_point == "/" && fs.queried && fs.size_bytes > 0) root_sized = true;
  EXPECT_TRUE(root_sized);
}

}  // namespace
}  // namespace tarn::platform
