// Which file system a directory lies on, as far as change notification
// goes: inotify hears only the changes made through this machine's kernel,
// so on a network or cluster file system (and through FUSE, where the
// process behind the mount makes the changes) a write by another machine or
// client reaches no watch.
#pragma once

#include <cstdint>
#include <string>

namespace tarn::platform {

// The file-system type of `dir` (statfs's f_type), -1 when it cannot be
// asked.
std::int64_t file_system_type(const std::string& dir);

// The name of a file system of type `type` on which changes made elsewhere
// are not reported (NFS, SMB/CIFS, FUSE, 9p, Ceph, AFS, Lustre, GFS2, OCFS2
// and the like); nullptr for one whose changes all pass through this
// kernel.
const char* unreported_changes_file_system(std::int64_t type);

}  // namespace tarn::platform
