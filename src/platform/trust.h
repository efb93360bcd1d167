// Whether a configuration file of the console's own may be trusted: a file
// that someone else could have written, or put in its place, must not steer
// the console (its start commands run as the console's user).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace tarn::platform {

// Whether group `gid` may have a member other than `owner` and root: one
// named in the group's entry, or a user whose own group it is.
using GroupOthersFn = std::function<bool(std::uint32_t gid, std::uint32_t owner)>;
bool group_has_others(std::uint32_t gid, std::uint32_t owner);

// Why the configuration file opened as `path` (`file` its owner and mode,
// from the open file) is not to be trusted; empty when it is. It is not when
// anyone but its owner and root may write it (group or others' write
// permission), when a directory on its way (of the name as given and of the
// file it leads to, up to "/") lets anyone but root and the file's owner
// replace it (owned by someone else, or writable by others without the
// sticky bit), or when its owner is none of `owners`.
std::string config_file_distrust(const std::string& path, const FileOwnership& file,
                                 const std::vector<std::uint32_t>& owners,
                                 const GroupOthersFn& others = group_has_others);

// The message that refuses the configuration file `path` for `why` (as
// config_file_distrust gives it).
std::string distrust_message(const std::string& path, const std::string& why);

// The owners a configuration file may have: the console's user, root and
// the owner of the BBS directory `bbs_dir` (when it can be looked at).
std::vector<std::uint32_t> trusted_owners(const std::string& bbs_dir);

// A user as a message names it: "name (uid)", or the number alone.
std::string user_name(std::uint32_t uid);

}  // namespace tarn::platform
