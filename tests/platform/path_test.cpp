/*
 * Tests how a configuration file is found and read, and how paths are taken apart. The search
 * tests share a fixture that makes four directories in a scratch directory and enters one of them,
 * so that hits in the current directory and hits along PATH can be laid out with real files. Tests
 * that change PATH set it back from a saved copy at their end. The others call the path helpers
 * directly.
 */
#include "platform/path.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/scratch_dir.h"

namespace tarn::platform {
namespace {

using testing::put_bytes;
using testing::ScratchDir;

// Runs each search from a directory "cwd" of its own, beside directories
// d1, d2 and d3 that PATH names. "@" in the texts stands for the scratch dir.
class SearchPath : public ::testing::Test {
 protected:
  // The old directory is saved before the chdir, so that TearDown can return to it. Results such
  // as "tarn.cfg" and "../d2/tarn.cfg" hold only while "cwd" is the current directory.
  void SetUp() override {
    for (const char* d : {"cwd", "d1", "d2", "d3"}) {
      std::filesystem::create_directory(dir_.file(d));
    }
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    old_cwd_ = here;
    ASSERT_EQ(::chdir(dir_.file("cwd").c_str()), 0);
  }
  // Runs before dir_ is destroyed, so the process no longer stands inside the scratch directory by
  // then.
  void TearDown() override { EXPECT_EQ(::chdir(old_cwd_.c_str()), 0); }

  // Lets the tables name paths that are known only at run time: "@/d1:@/d2" becomes two
  // directories inside the scratch directory, and a text without "@" comes back unchanged.
  std::string expand(const std::string& s) const {
    std::string out;
    for (char c : s) {
      if (c == '@') {
        out += dir_.path();
      } else {
        out += c;
      }
    }
    return out;
  }

  ScratchDir dir_;
  std::string old_cwd_;
};

struct SearchCase {
  const char* what;
  std::vector<const char*> files;  // relative to the scratch dir
  std::vector<const char*> dirs;   // likewise
  const char* path_value;
  // Empty when nothing is found; a hit in the current directory is the bare name, with no
  // directory before it.
  const char* expected;
};

TEST_F(SearchPath, CurrentDirectoryFirstThenPathEntriesInOrder) {
  const SearchCase cases[] = {
      {"current directory wins", {"cwd/tarn.cfg", "d1/tarn.cfg"}, {}, "@/d1", "tarn.cfg"},
      {"first entry that has it", {"d2/tarn.cfg"}, {}, "@/d1:@/d2:@/d3", "@/d2/tarn.cfg"},
      {"PATH order", {"d2/tarn.cfg", "d3/tarn.cfg"}, {}, "@/d3:@/d2", "@/d3/tarn.cfg"},
      {"trailing slash kept single", {"d2/tarn.cfg"}, {}, "@/d2/", "@/d2/tarn.cfg"},
      {"blanks and tabs around entries", {"d2/tarn.cfg"}, {}, " \t@/d1 : \t@/d2\t ",
       "@/d2/tarn.cfg"},
      {"empty entries skipped", {"d2/tarn.cfg"}, {}, "::@/d1:: :@/d2:", "@/d2/tarn.cfg"},
      {"relative entry", {"d2/tarn.cfg"}, {}, "../d2", "../d2/tarn.cfg"},
      {"directory of that name is no file", {"d2/tarn.cfg"}, {"cwd/tarn.cfg", "d1/tarn.cfg"},
       "@/d1:@/d2", "@/d2/tarn.cfg"},
      {"none found", {"d1/other.cfg"}, {}, "@/d1:@/d2", ""},
      {"empty PATH", {}, {}, "", ""},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Emptied, not recreated: the process stands in "cwd".
    for (const char* d : {"cwd", "d1", "d2", "d3"}) {
      // A "cwd/tarn.cfg" left from the first case would win the searches after it.
      for (const auto& entry : std::filesystem::directory_iterator(dir_.file(d))) {
        std::filesystem::remove_all(entry.path());
      }
    }
    for (const char* d : c.dirs) std::filesystem::create_directory(dir_.file(d));
    for (const char* f : c.files) put_bytes(dir_.file(f), "x\n");
    EXPECT_EQ(search_path("tarn.cfg", expand(c.path_value)), expand(c.expected));
  }
}

TEST_F(SearchPath, ReadsTheEnvironmentVariable) {
  put_bytes(dir_.file("d2/tarnext.cfg"), "x\n");
  const char* old = std::getenv("PATH");
  // Copied, since the pointer from getenv may not outlast the setenv below.
  const std::string saved = old ? old : "";
  ::setenv("PATH", expand("@/d1:@/d2").c_str(), 1);
  // Without a second argument the directories come from PATH. Only d2, its second entry, holds the
  // file.
  const std::string found = search_path("tarnext.cfg");
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(found, expand("@/d2/tarnext.cfg"));
}

// The steps build on each other: a file only in d2, then one in "cwd" that wins over it, then that
// one held by a writer, and at last neither.
TEST_F(SearchPath, ConfigTextIsReadHereOrAlongPath) {
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", expand("@/d1:@/d2").c_str(), 1);
  std::string text;
  std::string found;
  put_bytes(dir_.file("d2/tarn.cfg"), "a\r\nb\r\n");
  EXPECT_TRUE(read_config_text("tarn.cfg", text, found));
  EXPECT_EQ(text, "a\nb\n");  // text mode
  EXPECT_EQ(found, expand("@/d2/tarn.cfg"));

  put_bytes(dir_.file("cwd/tarn.cfg"), "here\r\n");
  EXPECT_TRUE(read_config_text("tarn.cfg", text, found));
  EXPECT_EQ(text, "here\n");
  EXPECT_EQ(found, "tarn.cfg");
  {
    // Not while another process writes it.
    File writer;
    ASSERT_TRUE(writer.open(dir_.file("cwd/tarn.cfg"), Access::Append, Share::DenyWrite, Mode::Text));
    // The file in d2 is still there and free, so the read fails on the first file found instead of
    // trying the next directory.
    EXPECT_FALSE(read_config_text("tarn.cfg", text, found));
  }
  std::filesystem::remove(dir_.file("cwd/tarn.cfg"));
  std::filesystem::remove(dir_.file("d2/tarn.cfg"));
  EXPECT_FALSE(read_config_text("tarn.cfg", text, found));
  // A search without a hit leaves found empty, although an earlier call had set it to "tarn.cfg".
  EXPECT_EQ(found, "");
  ::setenv("PATH", saved.c_str(), 1);
}

// The final slash stays with the directory, so directory and base name joined give the path again:
// "a/b/" and "c.cfg".
TEST(Paths, DirectoryOf) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c.cfg", "a/b/"}, {"c.cfg", ""},       {"/c", "/"},
      {"/etc/tarn/", "/etc/tarn/"}, {"", ""}, {"./tarn.cfg", "./"},
  };
  for (const auto& [path, dir] : cases) EXPECT_EQ(directory_of(path), dir) << path;
}

TEST(Paths, BaseName) {
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c.cfg", "c.cfg"}, {"c.cfg", "c.cfg"}, {"/c", "c"}, {"/etc/tarn/", ""}, {"", ""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(base_name(path), name) << path;
}

TEST(Paths, NativeSeparatorsStopAfter32000Characters) {
  std::string p = "C:\\BBBS\\NODES\\";
  // The same address shows that the string is changed in place and returned by reference.
  EXPECT_EQ(&to_native_separators(p), &p);
  EXPECT_EQ(p, "C:/BBBS/NODES/");

  // With 32010 backslashes, the last ten lie beyond the limit and stay as they are.
  std::string long_path(32010, '\\');
  to_native_separators(long_path);
  EXPECT_EQ(long_path, std::string(32000, '/') + std::string(10, '\\'));
}

TEST(Paths, ExecutablePathNamesThisTestProgram) {
  const std::string exe = executable_path();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  // Ties the test to the name of its binary: renaming the test program means changing this line
  // too.
  EXPECT_EQ(std::filesystem::path(exe).filename(), "platform_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(exe));
}

}  // namespace
}  // namespace tarn::platform
