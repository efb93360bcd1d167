/*
 * Exercises the reading of tarn.cfg and of the BBS's binary bbbscfg4 files, from plain text in
 * memory up to a whole start in temporary directories. The parse_tarn_cfg tests hand it text and
 * compare the settings, and through ConfigSources also the line, notes and refusal kept for each.
 * The LoadConfig fixture builds binary records byte by byte, writes them to a BBS directory and
 * lets load_config find tarn.cfg in the current directory or along PATH. The BBS directory has to
 * be known before tarn.cfg is written, because its first line names it. Retry pauses go to a
 * counting function, so a test can check how often a file was tried without waiting.
 */
#include "core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "test_util.h"

namespace tarn {
namespace {

using testutil::TempDir;

// Seventeen setting lines with distinct values.
std::string full_cfg(const std::string& line3 = "300") {
  // The leading comment line takes no setting position, so line3 lands on setting 3,
  // saver_timeout. Passing "" leaves an empty line there and does not remove the line.
  return "# tarn.cfg\n"
         "/bbs/\n"
         "/var/log/tarn.log\n" +
         line3 +
         "\n"
         "500\n"
         "250\n"
         "200\n"
         "10\n"
         "2\n"
         "1\n"
         "8\n"
         "120\n"
         "1\n"
         "5\n"
         "2\n"
         "15\n"
         "1\n"
         "/bbs/lastcall.ans\n";
}

// One text and the checks on what it parses to. Each case has its own function because each looks
// at different settings.
struct CfgCase {
  const char* name;
  std::string text;
  std::function<void(const Config&)> check;
};

TEST(ParseTarnCfg, Cases) {
  const CfgCase cases[] = {
      {"all seventeen", full_cfg(),
       [](const Config& c) {
         EXPECT_EQ(c.bbs_dir, "/bbs/");
         EXPECT_EQ(c.log_file, "/var/log/tarn.log");
         EXPECT_EQ(c.saver_timeout, 300);
         EXPECT_EQ(c.node_rate, 500);
         EXPECT_EQ(c.screen_rate, 250);
         EXPECT_EQ(c.lc_entries, 200);
         EXPECT_EQ(c.lc_per_node, 10);
         EXPECT_EQ(c.language, 2);
         EXPECT_EQ(c.color_scheme, 1);
         EXPECT_EQ(c.own_node, 8);
         EXPECT_EQ(c.tip_interval, 120);
         EXPECT_EQ(c.tips_local, 1);
         EXPECT_EQ(c.restart_delay, 5);
         EXPECT_EQ(c.restart_mode, 2);
         EXPECT_EQ(c.lcb_entries, 15);
         EXPECT_EQ(c.lcb_local, 1);
         EXPECT_EQ(c.lcb_file, "/bbs/lastcall.ans");
       }},
      {"empty third line keeps positions", full_cfg(""),
       [](const Config& c) {
         // An empty line still uses up its position: it reads as 0, and node_rate stays on the
         // fourth line. If empty lines were skipped, 500 would end up in saver_timeout.
         EXPECT_EQ(c.saver_timeout, 0);
         EXPECT_EQ(c.node_rate, 500);
         EXPECT_EQ(c.lcb_file, "/bbs/lastcall.ans");
       }},
      {"comment between settings does not shift",
       "/b/\n# a comment\nlog\n# another\n60\n",
       [](const Config& c) {
         // Here "log" is the third line of the file but the second setting, since lines with "#"
         // in the first column are not counted.
         EXPECT_EQ(c.log_file, "log");
         EXPECT_EQ(c.saver_timeout, 60);
       }},
      {"blank then # is a setting line", "/b/\n #not a comment\n42\n",
       [](const Config& c) {
         // The "#" marks a comment line only in the first column. With a blank before it the line
         // is an ordinary setting, taken whole with its blank, and 42 moves on to setting 3.
         EXPECT_EQ(c.log_file, " #not a comment");
         EXPECT_EQ(c.saver_timeout, 42);
       }},
      {"texts keep blanks, # inside a value", " /b b/ \nlog # x\n",
       [](const Config& c) {
         // Text settings are neither trimmed nor cut at a "#", unlike numbers, where blanks and a
         // trailing comment are passed over.
         EXPECT_EQ(c.bbs_dir, " /b b/ ");
         EXPECT_EQ(c.log_file, "log # x");
       }},
      {"numbers: blanks, sign, units, junk", "/b/\nl\n  -15 seconds\n+700ms\nfast\n",
       [](const Config& c) {
         // Reading a number skips leading blanks, takes one sign and stops at the first character
         // that is not a digit, so "  -15 seconds" gives -15. The timeout has no lower limit to
         // raise it.
         EXPECT_EQ(c.saver_timeout, -15);
         EXPECT_EQ(c.node_rate, 700);
         EXPECT_EQ(c.screen_rate, 100);  // no digits gives 0, then the minimum
       }},
      {"a number past 32 bits wraps", "/b/\nl\n4294967297\n",
       [](const Config& c) { EXPECT_EQ(c.saver_timeout, 1); }},
      {"only two lines: zeros and corrections", "/b/\nl\n",
       [](const Config& c) {
         // Settings the text does not reach start from 0 and then pass the same corrections as
         // written ones: the rates become 100 and restart_delay 1, while own_node has no minimum
         // and stays 0.
         EXPECT_EQ(c.saver_timeout, 0);
         EXPECT_EQ(c.node_rate, 100);
         EXPECT_EQ(c.screen_rate, 100);
         EXPECT_EQ(c.restart_delay, 1);
         EXPECT_EQ(c.own_node, 0);
         EXPECT_EQ(c.tip_interval, 10);  // 0, raised to the least pause between tips
         EXPECT_EQ(c.lcb_file, "");
       }},
      {"range corrections", "/b/\nl\n1\n50\n99\n1\n1\n1\n7\n1\n1\n1\n0\n5\n",
       [](const Config& c) {
         // The out-of-range values go two ways. Those below a minimum are raised to it (50 and 99
         // to 100, restart_delay 0 to 1), while a choice outside its range falls back to 0
         // (color_scheme 7, restart_mode 5).
         EXPECT_EQ(c.node_rate, 100);
         EXPECT_EQ(c.screen_rate, 100);
         EXPECT_EQ(c.color_scheme, 0);
         EXPECT_EQ(c.restart_delay, 1);
         EXPECT_EQ(c.restart_mode, 0);
       }},
      {"byte settings keep the low 8 bits", "/b/\nl\n1\n100\n100\n1\n1\n300\n259\n1\n1\n1\n1\n1\n1\n-1\n",
       [](const Config& c) {
         EXPECT_EQ(c.language, 44);      // 300 & 0xFF
         EXPECT_EQ(c.color_scheme, 3);   // 259 & 0xFF
         // A negative value survives in this setting; it must not come back as 255.
         EXPECT_EQ(c.lcb_local, -1);
       }},
      {"more than seventeen lines", full_cfg() + "999\nextra\n",
       [](const Config& c) { EXPECT_EQ(c.lcb_file, "/bbs/lastcall.ans"); }},
      {"last line without a line feed", "/b/\nl\n1\n100\n100\n1\n1\n1\n1\n-1\n-1\n1\n1\n1\n1\n1\nend.ans",
       [](const Config& c) {
         // The final line counts even without its line feed, so "end.ans" is still setting 17. The
         // two -1 values above it are kept, as neither own_node nor a negative tip_interval is
         // corrected.
         EXPECT_EQ(c.own_node, -1);
         EXPECT_EQ(c.tip_interval, -1);
         EXPECT_EQ(c.lcb_file, "end.ans");
       }},
      {"long text cut at its width", std::string(100, 'x') + "\n",
       [](const Config& c) { EXPECT_EQ(c.bbs_dir, std::string(71, 'x')); }},
      // A path with a NUL inside would name a different file to the system
      // than the text shows (bbs_dir "/b/\0x" + "bbbscfg4.000" opens "/b/").
      {"a text ends at its first NUL", std::string("/b/\0x\nlog\0\n1\n100\n100\n1\n1\n1\n1\n1\n1\n1\n1\n1\n1\n1\nl\0.ans\n", 50),
       [](const Config& c) {
         // The text is built with an explicit length of 50, since a plain literal would end at its
         // first NUL. Each value stops at its NUL, yet the line still runs to its line feed, so
         // "l\0.ans" is found at position 17 and gives "l".
         EXPECT_EQ(c.bbs_dir, "/b/");
         EXPECT_EQ(c.log_file, "log");
         EXPECT_EQ(c.lcb_file, "l");
       }},
  };
  for (const CfgCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    tc.check(parse_tarn_cfg(tc.text));
  }
}

// Each text line holds exactly its width: one character more is cut off, a
// value of the width keeps all of it.
TEST(ParseTarnCfg, TextSettingsKeepExactlyTheirWidth) {
  // The member pointer lets one loop check three different settings; line is the 1-based position
  // of that setting.
  struct Case {
    const char* name;
    int line;
    std::size_t width;
    std::string Config::*field;
  };
  const Case cases[] = {
      {"bbs_dir", 1, 71, &Config::bbs_dir},
      {"log_file", 2, 263, &Config::log_file},
      {"lcb_file", 17, 71, &Config::lcb_file},
  };
  for (const Case& c : cases) {
    // For a width of 71 the lengths are 70, 71, 72 and 73, so both sides of the limit are tried.
    for (std::size_t length : {c.width - 1, c.width, c.width + 1, c.width + 2}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << length << " characters");
      std::string value;
      // The running alphabet makes a cut in the wrong place or a shifted text visible, which a
      // single repeated letter would hide.
      for (std::size_t i = 0; i < length; ++i) value += static_cast<char>('a' + i % 26);
      std::string text;
      // Every other line holds "1", which is valid as text and as a number, so only the line under
      // test varies.
      for (int line = 1; line <= 17; ++line) text += (line == c.line ? value : std::string("1")) + "\n";
      EXPECT_EQ(parse_tarn_cfg(text).*c.field, value.substr(0, std::min(length, c.width)));
    }
  }
}

// No caller gets more than one tip per 10 s: a tip interval from 0 to 9,
// also from an empty line or a file that stops before it, is raised to 10;
// negative values keep the tips off.
TEST(ParseTarnCfg, TipIntervalBelowTenSecondsIsRaised) {
  // Ten setting lines, so whatever a case appends becomes setting 11, tip_interval.
  const std::string before = "/b/\nl\n1\n100\n100\n1\n1\n0\n0\n-1\n";
  struct Case {
    const char* what;
    std::string text;
    std::int32_t in_force;
    std::vector<std::string> notes;
  };
  // The notes are in the order they arise: an empty line is first read as 0 and then raised, which
  // gives two. A file that stops early has no line to call empty, so it gets only the second. 9
  // and 10 sit on either side of the limit.
  const Case cases[] = {
      {"0", before + "0\n", 10, {"0 is below 10 seconds: 10 is used"}},
      {"9", before + "9\n", 10, {"9 is below 10 seconds: 10 is used"}},
      {"10", before + "10\n", 10, {}},
      {"11", before + "11\n", 11, {}},
      {"an empty line", before + "\n", 10, {"empty: 0 is used", "0 is below 10 seconds: 10 is used"}},
      {"a file that stops early", "/b/\nl\n", 10, {"0 is below 10 seconds: 10 is used"}},
      {"-1", before + "-1\n", -1, {}},
      {"-5", before + "-5\n", -5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigSources src;
    EXPECT_EQ(parse_tarn_cfg(c.text, &src).tip_interval, c.in_force);
    // The settings are indexed from 0, so index 10 is setting 11.
    EXPECT_EQ(src.settings[10].notes, c.notes);
  }
}

// A configuration record: type, length, data.
std::string record(std::uint16_t type, const std::string& data, int stated_len = -1) {
  // The header is three bytes: the 16-bit type at offset 0 and the length in the single byte at
  // offset 2. A stated_len of 0 or more goes into the header instead of the real size, to build
  // records whose length and data disagree.
  std::string r(3, '\0');
  testutil::store16(r, 0, type);
  r[2] = static_cast<char>(stated_len < 0 ? data.size() : static_cast<std::size_t>(stated_len));
  return r + data;
}
std::string text_record(std::uint16_t type, const std::string& s) {
  // The closing NUL is part of the data and counts in the length: "d/" makes a record of length 3.
  return record(type, s + std::string(1, '\0'));
}
// The node count record carries 2 x L data bytes.
std::string count_record(std::uint16_t n, int len = 2) {
  // With len 2 the record has four data bytes, the count in the first two and 0x55 as filler in
  // the rest, while its header says 2. A reader that trusted the header would take the filler for
  // the next record's type.
  std::string data(static_cast<std::size_t>(2 * len), '\x55');
  testutil::store16(data, 0, n);
  return record(0x0024, data, len);
}

// Each test gets a fresh temporary directory with a bbs/ below it. The write functions only put
// files there; a test must still change into the directory holding tarn.cfg, or name it in PATH,
// before load_config can find it.
class LoadConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    bbs = tmp.dir() + "bbs/";
    std::filesystem::create_directories(bbs);
  }
  void write_tarn_cfg(const std::string& dir) {
    // The lines end in CR LF, so a carriage return left on the first one would spoil the BBS path
    // and the binary files would not be found. The settings after the second line take their
    // defaults.
    testutil::write_file(dir + "tarn.cfg", bbs + "\r\n-\r\n");
  }
  void write_system(int nodes, const std::string& extra = "") {
    // The first record has a type the reader must skip, at the greatest length one byte can state.
    // A length taken as a signed byte would be -1 and lose the place of every record after it.
    std::string f = record(0x0001, std::string(255, '\x0A')) +  // unknown, length 255
                    text_record(0x000A, "\\data\\dir\\") + text_record(0x000E, "C:\\node\\") +
                    count_record(static_cast<std::uint16_t>(nodes)) + record(0x005D, "\x01") +
                    record(0x005E, std::string("\x00", 1)) + text_record(0x0116, "bull/") +
                    record(0x0200, "xyz") + text_record(0x020E, "logs\\system.log") + extra;
    testutil::write_file(bbs + "bbbscfg4.000", f);
  }
  void write_node(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "bbbscfg4.%03d", n);
    // In a node file record 0x0024 carries just the two data bytes its length states. Reading 2 x
    // L bytes here would swallow the start of the log record after it, and its value 9 must not
    // replace the node count from the system file.
    testutil::write_file(bbs + name, record(0x0024, std::string("\x09\x00", 2), 2) + text_record(0x0008, "logs\\node" +
                                                                                   std::to_string(n) + ".log") +
                                         record(0x0300, std::string(255, 'z')));
  }
  // The pauses of the retries, counted instead of slept.
  std::vector<int> pauses;
  // The function adds to the fixture's own list, so the pauses of several loads in one test pile
  // up unless the list is cleared between them.
  platform::SleepFn count_pauses = [this](int ms) { pauses.push_back(ms); };
  TempDir tmp;
  std::string bbs;
};

TEST_F(LoadConfig, ReadsSystemAndNodeFiles) {
  write_tarn_cfg(tmp.dir());
  write_system(3);
  for (int n = 1; n <= 3; ++n) write_node(n);
  testutil::ScopedCwd cwd(tmp.dir());
  Config cfg;
  BbbsConfig bbbs;
  ConfigError err = load_config(cfg, bbbs, count_pauses);
  ASSERT_FALSE(err.failed) << err.message;
  // A file found in the current directory leaves config_dir empty; one found along PATH gives that
  // directory.
  EXPECT_EQ(cfg.config_dir, "");
  EXPECT_EQ(bbbs.node_count, 3);
  EXPECT_EQ(bbbs.extra_nodes, 1);
  // load_config turns backslashes into slashes, while read_bbbs_file alone leaves them as they are
  // in the file.
  EXPECT_EQ(bbbs.data_dir, "/data/dir/");
  EXPECT_EQ(bbbs.node_dir, "C:/node/");
  EXPECT_EQ(bbbs.bulletin_dir, "bull/");
  // The file paths are the converted directories with a fixed name added, so they depend on the
  // directory records ending in a separator.
  EXPECT_EQ(bbbs.stat_path, "/data/dir/bbbsstat.dat");
  EXPECT_EQ(bbbs.user_path, "/data/dir/bbbsuser.dat");
  EXPECT_EQ(bbbs.node_status_path, "C:/node/bbbsnode");
  // Index 0 holds the log of the system file and index n that of node n. Index 4 is past the three
  // nodes and stays empty.
  EXPECT_EQ(bbbs.node_log_file[0], "logs/system.log");
  EXPECT_EQ(bbbs.node_log_file[2], "logs/node2.log");
  EXPECT_EQ(bbbs.node_log_file[3], "logs/node3.log");
  EXPECT_EQ(bbbs.node_log_file[4], "");
}

TEST_F(LoadConfig, FoundAlongPathGivesItsDirectory) {
  std::string elsewhere = tmp.dir() + "etc/";
  std::filesystem::create_directories(elsewhere);
  // The current directory has no tarn.cfg, which forces the search on to PATH.
  std::filesystem::create_directories(tmp.dir() + "cwd");
  write_tarn_cfg(elsewhere);
  write_system(0);
  const char* old = std::getenv("PATH");
  // The value is copied at once, because the pointer from getenv may no longer be valid after the
  // setenv below.
  std::string saved = old ? old : "";
  // The entry has blanks around it and no closing slash. The expected config_dir shows that the
  // blanks are dropped and the slash is added.
  setenv("PATH", ("/nonexistent: " + tmp.dir() + "etc ").c_str(), 1);
  testutil::ScopedCwd cwd(tmp.dir() + "cwd");
  Config cfg;
  BbbsConfig bbbs;
  ConfigError err = load_config(cfg, bbbs, count_pauses);
  // PATH is put back before the assertion, which leaves the test when it fails and would otherwise
  // hand the changed PATH to later tests.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(err.failed) << err.message;
  EXPECT_EQ(cfg.config_dir, tmp.dir() + "etc/");
  EXPECT_EQ(bbbs.node_count, 0);
}

TEST_F(LoadConfig, FatalErrors) {
  // nodes is the count written in the system file and node_files how many node files really exist;
  // the difference between them is what makes a file go missing. With no_count set, the system
  // file has no count record at all.
  struct Case {
    const char* name;
    bool tarn_cfg;
    int nodes;
    int node_files;
    bool no_count;
    bool failed;
    bool to_stderr;
    std::string message_part;
    int pauses;  // of 200 ms each
    std::string file;  // the file the message is about
  };
  // With three nodes and one file, node 1 loads and node 2 is the first one missing, so the
  // message names bbbscfg4.002. A count of 44 is refused before any node file is tried, which is
  // why it costs no pause and names the system file.
  const Case cases[] = {
      {"no tarn.cfg", false, 0, 0, false, true, false,
       "\nERROR: tarn.cfg not found! It must either be in the current directory or in a directory pointed "
       "by the PATH environment variable.\n\n",
       0, "tarn.cfg"},
      // Five attempts at the missing file, each followed by its pause.
      {"node file missing", true, 3, 1, false, true, true,
       "\nERROR: " + bbs + "bbbscfg4.002 not found! Check that your tarn.cfg is up-to-date!\n\n...press any "
                           "key to continue\n\n",
       5, bbs + "bbbscfg4.002"},
      {"too many nodes", true, 44, 0, false, true, false, "at most 43 nodes", 0, bbs + "bbbscfg4.000"},
      {"no count record means no nodes", true, 0, 0, true, false, false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so a tarn.cfg from an earlier case cannot be found.
    TempDir cwd_dir;
    if (c.tarn_cfg) write_tarn_cfg(cwd_dir.dir());
    if (c.no_count) {
      testutil::write_file(bbs + "bbbscfg4.000", text_record(0x000A, "d/"));
    } else {
      write_system(c.nodes);
    }
    // The BBS directory is shared by the cases, so node files left by an earlier one have to go.
    std::filesystem::remove(bbs + "bbbscfg4.001");
    std::filesystem::remove(bbs + "bbbscfg4.002");
    for (int n = 1; n <= c.node_files; ++n) write_node(n);
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    setenv("PATH", "/nonexistent", 1);
    testutil::ScopedCwd cwd(cwd_dir.dir());
    Config cfg;
    BbbsConfig bbbs_cfg;
    pauses.clear();
    ConfigError err = load_config(cfg, bbbs_cfg, count_pauses);
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(err.failed, c.failed);
    EXPECT_EQ(err.to_stderr, c.to_stderr);
    EXPECT_EQ(err.key_wait, c.to_stderr);
    EXPECT_EQ(err.file, c.file);
    if (!c.message_part.empty()) {
      EXPECT_NE(err.message.find(c.message_part), std::string::npos) << err.message;
    }
    if (!c.failed) {
      EXPECT_EQ(bbbs_cfg.node_count, 0);
    }
    // Comparing whole lists checks the number of pauses and the length of each together.
    EXPECT_EQ(pauses, std::vector<int>(static_cast<std::size_t>(c.pauses), 200));
  }
}

// A word where a number belongs, or a number with a separator, ends the
// start with a message that names each such line, what it holds and what a
// start would make of it; a number with a unit reads as before.
TEST_F(LoadConfig, RefusedNumberLinesEndTheStart) {
  write_system(0);
  testutil::ScopedCwd cwd(tmp.dir());
  const std::string head = bbs + "\n-\n300\n1000\n100 ms\n";
  const std::string tail = "0\n0\n-1\n";  // lines 8 to 10
  struct Case {
    const char* what;
    std::string lines;  // lines 6 to 11
    std::string message;  // "" when the start goes on
  };
  // The message lists the refused lines in file order and ends with one shared hint. It describes
  // the value after correction: "two minutes" reads as 0, which is raised to 10, hence a tip every
  // 10 seconds.
  const Case cases[] = {
      {"units and comments", "500 calls\n10 # per node\n" + tail + "120 s\n", ""},
      {"a word and a separator", "1,000\n10\n" + tail + "two minutes\n",
       "\nERROR: tarn.cfg line 6, lc_entries, holds \"1,000\": a \",\" between digits. Read as 1, it would mean only "
       "the last call kept in tarnlcu.dat.\n"
       "ERROR: tarn.cfg line 11, tip_interval, holds \"two minutes\": text but no digits. Read as 0, it would mean a "
       "tip every 10 seconds.\n"
       "Write a whole number, alone or followed by a blank and a comment.\n\n"},
      {"a decimal point, a control byte shown escaped", "200\n1.5\x01\n" + tail + "60\n",
       "\nERROR: tarn.cfg line 7, lc_per_node, holds \"1.5\\x01\": a \".\" between digits. Read as 1, it would mean 1 "
       "call shown per node on the last-callers screen.\n"
       "Write a whole number, alone or followed by a blank and a comment.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::write_file(tmp.file("tarn.cfg"), head + c.lines + "1\n1\n1\n-1\n0\nlcb.txt\n");
    Config cfg;
    BbbsConfig bbbs_cfg;
    const ConfigError err = load_config(cfg, bbbs_cfg, count_pauses);
    EXPECT_EQ(err.failed, !c.message.empty());
    EXPECT_EQ(err.message, c.message);
    // The other fields are looked at only when the start was refused.
    if (c.message.empty()) continue;
    EXPECT_TRUE(err.to_stderr);
    EXPECT_FALSE(err.key_wait);
    // Here the file was read and its contents refused. A file refused for its permissions leaves
    // this false.
    EXPECT_TRUE(err.settings_read);
    EXPECT_EQ(err.file, "tarn.cfg");
  }
}

// A tarn.cfg that others could have written, or put in its place, is not
// read, in the current directory as along PATH; the message names the file
// and why.
TEST_F(LoadConfig, RefusesATarnCfgOthersCouldHaveWritten) {
  write_system(0);
  const std::string open_dir = tmp.dir() + "open/";
  std::filesystem::create_directories(open_dir);
  std::filesystem::create_directories(tmp.dir() + "cwd");
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  struct Case {
    const char* what;
    std::string file;    // where tarn.cfg is
    unsigned file_mode;
    unsigned dir_mode;   // of open/
    std::string reason;  // "" when it is read
  };
  // The sticky bit decides the last two cases: in a directory anyone may write, it lets only a
  // file's owner, the directory's owner or root rename or remove that file.
  const Case cases[] = {
      {"here, its owner's alone", tmp.dir() + "cwd/tarn.cfg", 0644, 0755, ""},
      {"here, anyone may write it", tmp.dir() + "cwd/tarn.cfg", 0666, 0755, "anyone may write it (mode 0666)"},
      {"along PATH, in a directory anyone may write", open_dir + "tarn.cfg", 0644, 0777,
       "anyone may write the directory " + tmp.dir() + "open (mode 0777, no sticky bit) and put another file in "
       "its place"},
      {"along PATH, with the sticky bit", open_dir + "tarn.cfg", 0644, 01777, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both places are emptied first, since a file left in the current directory would be found
    // before the one along PATH.
    std::filesystem::remove(tmp.dir() + "cwd/tarn.cfg");
    std::filesystem::remove(open_dir + "tarn.cfg");
    // The modes are set after the file is written, because a mode given at creation would be
    // reduced by the umask.
    testutil::write_file(c.file, bbs + "\n-\n");
    ::chmod(c.file.c_str(), c.file_mode);
    ::chmod(open_dir.c_str(), c.dir_mode);
    setenv("PATH", open_dir.c_str(), 1);
    testutil::ScopedCwd cwd(tmp.dir() + "cwd");
    Config cfg;
    BbbsConfig bbbs_cfg;
    const ConfigError err = load_config(cfg, bbbs_cfg, count_pauses);
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(err.failed, !c.reason.empty()) << err.message;
    if (c.reason.empty()) continue;
    EXPECT_TRUE(err.to_stderr);
    EXPECT_FALSE(err.key_wait);
    EXPECT_FALSE(err.settings_read);
    // The message gives the full path even for a file found in the current directory, and names
    // the directory without its closing slash.
    EXPECT_EQ(err.message, "\nERROR: " + c.file + " is not used: " + c.reason +
                               ".\nOnly its owner and root may write it or the directories it lies in, and it must "
                               "belong to the console's user, root or the owner of the BBS directory.\n\n");
  }
}

// The BBS holds its file for writing: the reading waits, attempt by attempt,
// until the file is free.
TEST_F(LoadConfig, BusySystemFileIsReadOnceFree) {
  write_system(0);
  platform::File writer;
  ASSERT_TRUE(writer.open(bbs + "bbbscfg4.000", platform::Access::ReadWrite, platform::Share::DenyWrite,
                          platform::Mode::Binary));
  BbbsConfig b;
  // The pause function doubles as the other program: on the third pause it closes the writer, so
  // the fourth attempt gets the file.
  ASSERT_TRUE(read_bbbs_file(bbs + "bbbscfg4.000", b, 0, [&](int ms) {
    pauses.push_back(ms);
    if (pauses.size() == 3) writer.close();
  }));
  EXPECT_EQ(pauses, std::vector<int>(3, 200));
  EXPECT_EQ(b.data_dir, "\\data\\dir\\");
}

TEST_F(LoadConfig, NodeCountRecordCutShortStillCounts) {
  // The file ends inside the node count's 2 x L data bytes: what is there
  // counts, and the reading ends.
  testutil::write_file(bbs + "bbbscfg4.000", text_record(0x000A, "data/") + std::string("\x24\x00\x02\x05\x00", 5));
  BbbsConfig b;
  ASSERT_TRUE(read_bbbs_file(bbs + "bbbscfg4.000", b, 0, count_pauses));
  // The header states 2, so four data bytes are due but only 05 00 are there. These two already
  // hold the whole count, 5.
  EXPECT_EQ(b.node_count, 5);
  EXPECT_EQ(b.data_dir, "data/");
}

TEST_F(LoadConfig, TruncatedRecordStopsReading) {
  // A header whose data runs past the end of the file ends the reading; what
  // came before it stands.
  std::string f = text_record(0x000A, "data/") + count_record(2) + record(0x000E, "", 40);
  // The last header announces 40 bytes and none follow.
  testutil::write_file(bbs + "bbbscfg4.000", f);
  BbbsConfig b;
  // A file that ends too early is still a successful read; node_dir simply stays empty.
  ASSERT_TRUE(read_bbbs_file(bbs + "bbbscfg4.000", b, 0, count_pauses));
  EXPECT_EQ(b.data_dir, "data/");
  EXPECT_EQ(b.node_count, 2);
  EXPECT_EQ(b.node_dir, "");
}

}  // namespace
}  // namespace tarn

namespace tarn {
namespace {

// Where each setting came from and what reading it corrected.
TEST(ParseTarnCfg, SourcesAndNotes) {
  // What one setting should have recorded. The line number counts comment lines too, so it can be
  // higher than the setting's own number.
  struct Note {
    int setting;  // 1 to 17
    int line;     // in the file; 0: none
    std::vector<std::string> notes;
    std::string refusal = "";  // why a start refuses the line
  };
  // Only the settings listed in expected are checked; setting_lines counts the lines of the text
  // that are not comments.
  struct Case {
    const char* what;
    std::string text;
    int setting_lines;
    std::vector<Note> expected;
  };
  // A separator is refused only with a digit directly on both sides: "1,000" is refused, while "1,
  // 000" and "10." are read as 1 and 10 with a note. A refused line still gets its value and range
  // correction, so its refusal note can be followed by a second one. For one-byte settings 300
  // becomes 300 - 256 = 44.
  const Case cases[] = {
      {"comments count as file lines", "# one\n/b/\n# two\n#three\nlog\n", 2,
       {{1, 2, {}}, {2, 5, {}}, {3, 0, {}}, {17, 0, {}}}},
      {"range corrections", "/b/\nl\n1\n50\n-3\n1\n1\n1\n7\n1\n1\n1\n0\n5\n", 14,
       {{4, 4, {"50 is below 100: 100 is used"}},
        {5, 5, {"-3 is below 100: 100 is used"}},
        {9, 9, {"7 is outside 0 to 3: 0 is used"}},
        {11, 11, {"1 is below 10 seconds: 10 is used"}},
        {13, 13, {"0 is below 1: 1 is used"}},
        {14, 14, {"5 is outside 0 to 2: 0 is used"}}}},
      // A word where a number belongs, or a number with a separator, is
      // refused; a number with a unit, a comment or a stop after it is not.
      {"words and separators refused", "/b/\nl\ntwo minutes\n  -\n # none\n10.\n1, 000\n2.\n+x\n-1.0\n", 10,
       {{3, 3, {"refused: text but no digits (a start would read 0)"}, "text but no digits"},
        {4, 4, {"refused: text but no digits (a start would read 0)", "0 is below 100: 100 is used"},
         "text but no digits"},
        {5, 5, {"refused: text but no digits (a start would read 0)", "0 is below 100: 100 is used"},
         "text but no digits"},
        {6, 6, {"lc_entries: read as 10; '.' ignored"}},
        {7, 7, {"lc_per_node: read as 1; ', 000' ignored"}},
        {8, 8, {"language: read as 2; '.' ignored"}},
        {9, 9, {"refused: text but no digits (a start would read 0)"}, "text but no digits"},
        {10, 10, {"refused: a \".\" between digits (a start would read -1)"}, "a \".\" between digits"}}},
      {"bytes, empty and wordy numbers", "/b/\nl\n\nfast\n200 ms\n1\n1\n300\n259\n", 9,
       {{3, 3, {"empty: 0 is used"}},
        {4, 4, {"refused: text but no digits (a start would read 0)", "0 is below 100: 100 is used"},
         "text but no digits"},
        {5, 5, {"screen_rate: read as 200; 'ms' ignored"}},
        {8, 8, {"300 does not fit one byte: 44 is used"}},
        {9, 9, {"259 does not fit one byte: 3 is used"}}}},
      {"cut texts and a directory without its slash", std::string(80, 'd') + "\n" + std::string(300, 'l') + "\n", 2,
       {{1, 1, {"cut at its width of 71 characters",
                "does not end with \"/\": the BBS files are looked for as " + std::string(71, 'd') + "bbbscfg4.000"}},
        {2, 1 + 1, {"cut at its width of 263 characters"}}}},
      {"a trailing slash is fine", "/bbs/\n", 1, {{1, 1, {}}}},
      // Whatever follows a number but blanks and a "#" comment is named:
      // a start reads only the number.
      {"typos after numbers", "/b/\nl\n300 # seconds\n50,000\n  250  \n1,000\n10#per node\n1,5\n1\n-1 x\n+60s\n1\n1.5\n"
       "2\t#\n10 20\n1\x01\n", 16,
       {{3, 3, {}},
        {4, 4, {"refused: a \",\" between digits (a start would read 50)", "50 is below 100: 100 is used"},
         "a \",\" between digits"},
        {5, 5, {}},
        {6, 6, {"refused: a \",\" between digits (a start would read 1)"}, "a \",\" between digits"},
        {7, 7, {}},
        {8, 8, {"refused: a \",\" between digits (a start would read 1)"}, "a \",\" between digits"},
        {10, 10, {"own_node: read as -1; 'x' ignored"}},
        {11, 11, {"tip_interval: read as 60; 's' ignored"}},
        {13, 13, {"refused: a \".\" between digits (a start would read 1)"}, "a \".\" between digits"},
        {14, 14, {}},
        {15, 15, {"lcb_entries: read as 10; '20' ignored"}},
        {16, 16, {"lcb_local: read as 1; '\\x01' ignored"}}}},
      {"text lines are not numbers", "/b/1,0/\nlog,1\n", 2, {{1, 1, {}}, {2, 2, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigSources src;
    parse_tarn_cfg(c.text, &src);
    EXPECT_EQ(src.setting_lines, c.setting_lines);
    for (const Note& n : c.expected) {
      // The trace names the setting, so a failure can be told apart from the others in the same
      // text.
      SCOPED_TRACE(kSettingNames[static_cast<std::size_t>(n.setting - 1)]);
      const SettingSource& s = src.settings[static_cast<std::size_t>(n.setting - 1)];
      EXPECT_EQ(s.line, n.line);
      // The whole list is compared, so an extra note or a changed order fails as well.
      EXPECT_EQ(s.notes, n.notes);
      // For most entries this expects an empty refusal, which shows that a note alone does not
      // stop a start.
      EXPECT_EQ(s.refusal, n.refusal);
    }
  }
}

}  // namespace
}  // namespace tarn
