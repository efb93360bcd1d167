#include "platform/file_system.h"

#include <sys/vfs.h>

#include <cerrno>

namespace tarn::platform {

namespace {

struct FileSystem {
  std::int64_t magic;
  const char* name;
};

// Magic numbers of statfs's f_type (linux/magic.h and the file systems'
// own headers), for the file systems whose files other machines or other
// processes behind the mount change without this kernel's knowing.
constexpr FileSystem kUnreported[] = {
    {0x6969, "NFS"},
    {0x517B, "SMB"},
    {0xFF534D42, "CIFS"},
    {0xFE534D42, "SMB2"},
    {0x65735546, "FUSE"},
    {0x01021997, "9p"},
    {0x00C36400, "Ceph"},
    {0x5346414F, "AFS"},
    {0x6B414653, "AFS"},
    {0x0BD00BD0, "Lustre"},
    {0x01161970, "GFS2"},
    {0x7461636F, "OCFS2"},
    {0x73757245, "Coda"},
    {0x564C, "NCP"},
    {0x47504653, "GPFS"},
    {0x20030528, "OrangeFS"},
    {0x786F4256, "VirtualBox shared folder"},
    {0x19830326, "FhGFS"},
    {0x61636673, "ACFS"},
};

}  // namespace

std::int64_t file_system_type(const std::string& dir) {
  struct statfs st;
  int rc;
  while ((rc = ::statfs(dir.empty() ? "." : dir.c_str(), &st)) != 0 && errno == EINTR) {
  }
  if (rc != 0) return -1;
  // f_type is signed on some platforms: the magic is its low 32 bits.
  return static_cast<std::int64_t>(static_cast<std::uint32_t>(st.f_type));
}

const char* unreported_changes_file_system(std::int64_t type) {
  for (const FileSystem& fs : kUnreported)
    if (fs.magic == type) return fs.name;
  return nullptr;
}

}  // namespace tarn::platform
