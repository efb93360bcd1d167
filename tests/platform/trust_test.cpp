/*
 * Builds a small configuration file in a temporary directory, changes modes, owners or links, and
 * compares the reasons for distrust, as exact text, with what that change must give. Each table
 * row runs on a fresh layout, and an empty text means the file is trusted. Group membership is
 * passed in as a function, so the rows do not depend on the groups of the machine; the last test
 * checks the real lookup. Cases that give files away need root and are skipped otherwise.
 */
#include "platform/trust.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"

namespace tarn::platform {
namespace {

// The group seam: whether the file's group has other members is the test's.
const GroupOthersFn kGroupsHaveOthers = [](std::uint32_t, std::uint32_t) { return true; };
const GroupOthersFn kGroupsHaveNone = [](std::uint32_t, std::uint32_t) { return false; };

// Follows links, so for a link it gives the owner and mode of the file the link leads to. The mask
// 07777 drops the file type and keeps the permission, set-id and sticky bits.
FileOwnership ownership_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_gid),
          static_cast<std::uint32_t>(st.st_mode & 07777)};
}

// A configuration file in a directory of its own under a temporary
// directory that only its owner may write: each case changes modes, owners
// and links, and says what the judgement must be.
struct Layout {
  // Modes are set by chmod after creation because the umask would trim those given at creation. A
  // row thus starts from exactly 0755 and 0644, whatever umask the tests run under.
  Layout() {
    std::filesystem::create_directory(dir());
    ::chmod(dir().c_str(), 0755);
    testutil::write_file(file(), "x\n");
    ::chmod(file().c_str(), 0644);
  }
  std::string dir() const { return tmp.file("etc"); }
  std::string file() const { return tmp.file("etc/tarn.cfg"); }
  testutil::TempDir tmp;
};

// A group as the messages name it: "name (gid)", or the number alone.
std::string group_shown(std::uint32_t gid) {
  // The entry lies in storage that a later group lookup may overwrite, so the name is copied into
  // the result at once.
  const group* g = getgrgid(gid);
  return g != nullptr ? std::string(g->gr_name) + " (" + std::to_string(gid) + ")" : std::to_string(gid);
}

// One row of a table. Paths and expected texts are functions because they contain the temporary
// directory's name, which exists only once the row's layout has been built.
struct Case {
  const char* what;
  std::function<void(const Layout&)> change;
  std::function<std::string(const Layout&)> path;  // the name opened; the file itself when null
  GroupOthersFn groups;
  std::function<std::string(const Layout&)> expected;  // the reasons; "" when trusted
};

void run_cases(const std::vector<Case>& cases, const std::vector<std::uint32_t>& owners) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layout l;
    // The change comes first: path may name a link that it creates, and the ownership must be read
    // from the changed file.
    c.change(l);
    // Relative names start here. "via/../etc/./tarn.cfg" goes through the link via into etc, back
    // up to the temporary directory, and down to etc/tarn.cfg again. Declared after the layout,
    // this object is destroyed before it.
    testutil::ScopedCwd here(l.tmp.dir());
    const std::string path = c.path ? c.path(l) : l.file();
    EXPECT_EQ(config_file_distrust(path, ownership_of(path), owners, c.groups), c.expected(l));
  }
}

TEST(ConfigFileDistrust, ModesDirectoriesAndLinks) {
  // The files are created by this process, so its effective user must be among the owners;
  // otherwise every row would be refused for its owner before modes mattered.
  const std::vector<std::uint32_t> owners = {static_cast<std::uint32_t>(::geteuid()), 0};
  const auto nothing = [](const Layout&) {};
  const auto trusted = [](const Layout&) { return std::string(); };
  // The first row says the group has other members, yet expects trust: with mode 0644 the group
  // cannot write, so its members do not matter.
  run_cases(
      {
          {"its owner's alone", nothing, nullptr, kGroupsHaveOthers, trusted},
          {"anyone may write it", [](const Layout& l) { ::chmod(l.file().c_str(), 0666); }, nullptr,
           kGroupsHaveNone, [](const Layout&) { return std::string("anyone may write it (mode 0666)"); }},
          {"its group may write it, and others are in it",
           [](const Layout& l) { ::chmod(l.file().c_str(), 0664); }, nullptr, kGroupsHaveOthers,
           [](const Layout& l) {
             // The group is read back from the file, since a new file may take its directory's
             // group and not that of the process.
             return "its group " + group_shown(ownership_of(l.file()).gid) +
                    " may write it (mode 0664) and has members other than its owner and root";
           }},
          {"its group may write it, but only its owner is in it",
           [](const Layout& l) { ::chmod(l.file().c_str(), 0664); }, nullptr, kGroupsHaveNone, trusted},
          {"anyone may write its directory", [](const Layout& l) { ::chmod(l.dir().c_str(), 0777); }, nullptr,
           kGroupsHaveNone,
           [](const Layout& l) {
             // The file itself is still 0644, but whoever can write the directory can rename or
             // remove it. With the sticky bit that takes the file's owner, the directory's owner
             // or root, so the next row, 01777, expects trust.
             return "anyone may write the directory " + l.dir() +
                    " (mode 0777, no sticky bit) and put another file in its place";
           }},
          {"a directory anyone may write, with the sticky bit",
           [](const Layout& l) { ::chmod(l.dir().c_str(), 01777); }, nullptr, kGroupsHaveNone, trusted},
          {"a directory its group may write, with others in it",
           [](const Layout& l) { ::chmod(l.dir().c_str(), 0775); }, nullptr, kGroupsHaveOthers,
           [](const Layout& l) {
             return "the group " + group_shown(ownership_of(l.dir()).gid) + " may write the directory " + l.dir() +
                    " (mode 0775, no sticky bit) and has members other than the file's owner and root";
           }},
          // A link is as safe as the directory it lies in and the one its
          // file lies in.
          {"a link in a directory anyone may write",
           [](const Layout& l) {
             std::filesystem::create_directory(l.tmp.file("open"));
             ::chmod(l.tmp.file("open").c_str(), 0777);
             // The file's own directory stays at 0755, so the reason can come only from the
             // directory that holds the link.
             std::filesystem::create_symlink(l.file(), l.tmp.file("open/tarn.cfg"));
           },
           [](const Layout& l) { return l.tmp.file("open/tarn.cfg"); }, kGroupsHaveNone,
           [](const Layout& l) {
             return "anyone may write the directory " + l.tmp.file("open") +
                    " (mode 0777, no sticky bit) and put another file in its place";
           }},
          {"a link to a file in a directory anyone may write",
           [](const Layout& l) {
             ::chmod(l.dir().c_str(), 0777);
             // The reverse of the row before: the link lies directly in the temporary directory,
             // and the reason must name the directory of the file it leads to.
             std::filesystem::create_symlink(l.file(), l.tmp.file("tarn.cfg"));
           },
           [](const Layout& l) { return l.tmp.file("tarn.cfg"); }, kGroupsHaveNone,
           [](const Layout& l) {
             return "anyone may write the directory " + l.dir() +
                    " (mode 0777, no sticky bit) and put another file in its place";
           }},
          {"a name through a directory link, relative",
           [](const Layout& l) { std::filesystem::create_directory_symlink(l.dir(), l.tmp.file("via")); },
           [](const Layout&) { return std::string("via/../etc/./tarn.cfg"); },
           kGroupsHaveNone, trusted},
      },
      owners);
}

// The owner must be one of those given; as root, files and directories of
// another user.
TEST(ConfigFileDistrust, OwnedByAnother) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root (chown)";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "this machine has no user nobody to give files to";
  // The uid is copied out because later user lookups may overwrite the entry that nobody points
  // to.
  const std::uint32_t other = nobody->pw_uid;
  const std::string name = user_name(other);
  // A group of -1 leaves the group as it is, so only the owner changes. lchown would change a link
  // itself, not its target.
  const auto give = [other](const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), other, static_cast<gid_t>(-1)), 0) << path; };
  const auto trusted = [](const Layout&) { return std::string(); };
  // Used twice: with owners {0} the file is refused, and with {0, other} the same change is
  // accepted.
  const auto foreign_file = [&](const Layout& l) { give(l.file()); };
  // The end of the text lists the owners given to the check; here that is {0}, shown as "root
  // (0)".
  const std::string not_allowed = "it belongs to " + name +
                                  ", who is none of the console's user, root and the BBS directory's owner (root (0))";
  run_cases(
      {
          {"a file of another user", foreign_file, nullptr, kGroupsHaveNone,
           [&](const Layout&) { return not_allowed; }},
          {"a directory of another user",
           [&](const Layout& l) { give(l.dir()); }, nullptr, kGroupsHaveNone,
           [&](const Layout& l) {
             return "the directory " + l.dir() + " belongs to " + name + ", who could put another file in its place";
           }},
          {"a sticky directory of another user",
           [&](const Layout& l) {
             ::chmod(l.dir().c_str(), 01777);
             give(l.dir());
           },
           nullptr, kGroupsHaveNone,
           [&](const Layout& l) {
             // The sticky bit does not restrain the directory's own owner, who may still rename or
             // remove any entry, so the reason is the same as without it.
             return "the directory " + l.dir() + " belongs to " + name + ", who could put another file in its place";
           }},
          {"another user's file in another user's directory, both the owner's",
           [&](const Layout& l) {
             give(l.file());
             // File and directory both belong to the other user, yet the expected text is the
             // file's reason alone: a common owner earns no trust, and the directory is not
             // reported as well.
             give(l.dir());
           },
           nullptr, kGroupsHaveNone, [&](const Layout&) { return not_allowed; }},
      },
      {0});
  // The owner of the BBS directory may own the file.
  run_cases({{"a file of the BBS's owner", foreign_file, nullptr, kGroupsHaveNone, trusted}}, {0, other});
}

// Group members come from the group's entry and from the users whose own
// group it is.
TEST(GroupHasOthers, FromTheUserAndGroupDatabases) {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "this machine has no user nobody";
  // The file's owner is root, so the user nobody counts as another member through the group in its
  // user entry, even if the group's own entry lists no one.
  EXPECT_TRUE(group_has_others(nobody->pw_gid, 0)) << "nobody's own group, for a file of root's";
  // A group that no entry names has no members.
  std::uint32_t unused = 54321;
  while (getgrgid(unused) != nullptr) ++unused;
  // A gid without a group entry may still be some user's own group. The whole user database is
  // read to find out, and the check below is left out if so.
  bool primary = false;
  setpwent();
  for (const passwd* p; (p = getpwent()) != nullptr;) primary = primary || p->pw_gid == unused;
  endpwent();
  if (!primary) {
    EXPECT_FALSE(group_has_others(unused, 0)) << unused;
  }
}

}  // namespace
}  // namespace tarn::platform
