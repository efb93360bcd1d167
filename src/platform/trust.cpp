/*
 * Judges from mode bits, ownership and the user and group databases whether someone outside a
 * small circle could alter or swap a configuration file, and puts the reasons into words.
 * config_file_distrust joins its objections into one string, and an empty result means it has
 * none. The caller supplies the accepted owners, as trusted_owners builds them, and the group
 * membership test, which defaults to group_has_others. A non-empty result is meant to go on to
 * distrust_message.
 */
#include "platform/trust.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/format.h"

namespace tarn::platform {

namespace {

namespace fs = std::filesystem;

// Room for one entry of the user or group database.
constexpr std::size_t kEntryBuffer = 65536;

// The name found points into buf, so the text is built while buf is alive. A group that cannot be
// looked up appears as its bare number.
std::string group_name(std::uint32_t gid) {
  std::vector<char> buf(kEntryBuffer);
  group entry;
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return format("%s (%u)", found->gr_name, gid);
  }
  return std::to_string(gid);
}

// The mask drops the file type and keeps the permission, set-ID and sticky bits: 0100664 gives
// "0664", 041777 gives "1777".
std::string mode_text(std::uint32_t mode) { return format("%04o", mode & 07777u); }

// Every directory `path` lies in, up to "/": those of the name as given (a
// link on the way lies in one of them) and those of the file it leads to.
std::vector<std::string> directories_of(const std::string& path) {
  std::error_code ec;
  fs::path named = path;
  if (named.is_relative()) named = fs::current_path(ec) / named;
  std::vector<std::string> dirs;
  const auto add_chain = [&dirs](fs::path dir) {
    while (!dir.empty()) {
      if (std::find(dirs.begin(), dirs.end(), dir.string()) == dirs.end()) dirs.push_back(dir.string());
      // "/" is its own parent, so without this stop the loop would never end.
      if (!dir.has_relative_path()) break;
      dir = dir.parent_path();
    }
  };
  add_chain(named.lexically_normal().parent_path());
  // If /etc/x.cfg links to /srv/y/x.cfg, the result is /etc, /, /srv/y, /srv; the second "/" is
  // dropped as a duplicate. When the path cannot be resolved, only the chain of the given name
  // remains.
  const fs::path real = fs::canonical(named, ec);
  if (!ec) add_chain(real.parent_path());
  return dirs;
}

}  // namespace

bool group_has_others(std::uint32_t gid, std::uint32_t owner) {
  const auto other = [owner](uid_t uid) { return uid != owner && uid != 0; };
  std::vector<char> buf(kEntryBuffer);
  // Separate from buf, because the member names still being walked live there.
  std::vector<char> user_buf(kEntryBuffer);
  group entry;
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
      passwd user;
      passwd* known = nullptr;
      // A member who cannot be looked up might be anyone.
      if (::getpwnam_r(*member, &user, user_buf.data(), user_buf.size(), &known) != 0 || known == nullptr) return true;
      if (other(known->pw_uid)) return true;
    }
  }
  // The users whose own group it is.
  bool others = false;
  ::setpwent();
  passwd user;
  passwd* next = nullptr;
  while (!others && ::getpwent_r(&user, user_buf.data(), user_buf.size(), &next) == 0 && next != nullptr) {
    // With owner 1000 and gid 1000, user 1000's own entry does not count, but a user 1001 whose
    // login group is 1000 does, and ends the scan.
    others = next->pw_gid == gid && other(next->pw_uid);
  }
  ::endpwent();
  return others;
}

std::string user_name(std::uint32_t uid) {
  std::vector<char> buf(kEntryBuffer);
  passwd entry;
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    return format("%s (%u)", found->pw_name, uid);
  }
  return std::to_string(uid);
}

// Values may repeat, for example 0 twice when running as root, so readers of the list must allow
// for duplicates.
std::vector<std::uint32_t> trusted_owners(const std::string& bbs_dir) {
  std::vector<std::uint32_t> owners = {static_cast<std::uint32_t>(::geteuid()), 0};
  struct stat st;
  if (::stat(bbs_dir.empty() ? "." : bbs_dir.c_str(), &st) == 0) owners.push_back(static_cast<std::uint32_t>(st.st_uid));
  return owners;
}

std::string config_file_distrust(const std::string& path, const FileOwnership& file,
                                 const std::vector<std::uint32_t>& owners, const GroupOthersFn& others) {
  std::vector<std::string> why;
  const std::uint32_t owner = file.uid;
  if ((file.mode & S_IWOTH) != 0) {
    why.push_back("anyone may write it (mode " + mode_text(file.mode) + ")");
  } else if ((file.mode & S_IWGRP) != 0 && others(file.gid, owner)) {
    // The membership test runs only when the group may write and others may not, so a mode such as
    // 0644 never consults the databases here.
    why.push_back("its group " + group_name(file.gid) + " may write it (mode " + mode_text(file.mode) +
                  ") and has members other than its owner and root");
  }
  for (const std::string& dir : directories_of(path)) {
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) continue;
    const std::uint32_t mode = static_cast<std::uint32_t>(st.st_mode);
    // In a sticky directory, only root and the owners of the entry or the directory can rename or
    // remove an entry, so a root-owned directory of mode 1777 passes where 0777 is reported.
    const bool sticky = (mode & S_ISVTX) != 0;
    // Tested before the write bits, since a directory's owner can replace entries despite the
    // sticky bit. The comparison is with the file's owner, not with `owners`: a root-owned file in
    // a directory of user 1000 is reported even when 1000 is an accepted owner.
    if (st.st_uid != 0 && st.st_uid != owner) {
      why.push_back("the directory " + dir + " belongs to " + user_name(st.st_uid) +
                    ", who could put another file in its place");
    } else if (!sticky && (mode & S_IWOTH) != 0) {
      why.push_back("anyone may write the directory " + dir + " (mode " + mode_text(mode) +
                    ", no sticky bit) and put another file in its place");
    } else if (!sticky && (mode & S_IWGRP) != 0 && others(static_cast<std::uint32_t>(st.st_gid), owner)) {
      why.push_back("the group " + group_name(static_cast<std::uint32_t>(st.st_gid)) + " may write the directory " +
                    dir + " (mode " + mode_text(mode) +
                    ", no sticky bit) and has members other than the file's owner and root");
    }
  }
  if (std::find(owners.begin(), owners.end(), owner) == owners.end()) {
    std::string allowed;
    for (std::size_t i = 0; i < owners.size(); ++i) {
      // Looks for the same value earlier in the list, so {0, 0, 1000} names root once.
      if (std::find(owners.begin(), owners.begin() + static_cast<std::ptrdiff_t>(i), owners[i]) !=
          owners.begin() + static_cast<std::ptrdiff_t>(i)) {
        continue;
      }
      allowed += (allowed.empty() ? "" : ", ") + user_name(owners[i]);
    }
    why.push_back("it belongs to " + user_name(owner) +
                  ", who is none of the console's user, root and the BBS directory's owner (" + allowed + ")");
  }
  std::string joined;
  for (const std::string& w : why) joined += (joined.empty() ? "" : "; ") + w;
  return joined;
}

// The reasons end without a full stop; the message adds it. A relative path is shown from the
// current directory.
std::string distrust_message(const std::string& path, const std::string& why) {
  std::error_code ec;
  const fs::path shown = fs::path(path).is_relative() ? fs::current_path(ec) / path : fs::path(path);
  return "\nERROR: " + shown.lexically_normal().string() + " is not used: " + why +
         ".\nOnly its owner and root may write it or the directories it lies in, and it must belong to "
         "the console's user, root or the owner of the BBS directory.\n\n";
}

}  // namespace tarn::platform
