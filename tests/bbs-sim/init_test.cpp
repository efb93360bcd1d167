// The tree that `bbs-sim init` lays out, read back as the file formats give
// it, with this test's own offsets.
#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "sim_util.h"

using namespace simtest;

namespace {

// The length byte is kept beside the data because the two sizes differ for the node count record.
struct CfgRecord {
  std::uint32_t type;
  std::uint32_t length;  // the header's length byte
  std::string data;
};

// Type-length-data walk. With `system` the node count record's data is
// twice its length byte long. `clean` tells whether the walk ended exactly
// at the end of the file.
std::vector<CfgRecord> walk(const std::string& f, bool system, bool* clean) {
  std::vector<CfgRecord> out;
  std::size_t pos = 0;
  // A header takes three bytes: two of type, one of length. One or two stray bytes at the end stop
  // the loop with pos short of the file size, so the walk does not count as clean.
  while (pos + 3 <= f.size()) {
    CfgRecord r{u16(f, pos), u8(f, pos + 2), ""};
    pos += 3;
    // In the system file a 0x0024 record with length byte 10 carries 20 bytes, so pos moves on by
    // 23 in all. Taking 10 would make the next header start in the middle of the data.
    std::size_t n = (system && r.type == 0x0024) ? 2 * r.length : r.length;
    if (pos + n > f.size()) break;
    r.data = f.substr(pos, n);
    pos += n;
    out.push_back(r);
  }
  *clean = pos == f.size();
  return out;
}

std::string cfg_text(const std::vector<CfgRecord>& recs, std::uint32_t type) {
  for (const auto& r : recs)
    if (r.type == type) return r.data.substr(0, r.data.find('\0'));
  return "<none>";
}

// Maps the code page 850 capitals A and O with umlaut to the plain letters, so that names
// differing only in those dots compare as equal.
std::string fold(std::string s) {
  for (char& c : s) {
    if (c == '\x8E') c = 'A';
    if (c == '\x99') c = 'O';
  }
  return s;
}

// Some expectations are tied to these values by hand, such as the absent bbbscfg4.006, which is
// one past the last node.
constexpr int kNodes = 5;
constexpr int kUsers = 60;

// The tree is built once and shared by all tests of the suite, so a test here must only read it.
// One that needs to change a tree should make its own, as the Init tests at the end do.
class InitTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new TempDir;
    // The trailing slash matters: relative names are appended directly, and the expected
    // configuration paths are built the same way.
    top_ = tmp_->dir() + "tree/";
    // The fixed seed keeps the checks on generated data repeatable, such as those for an umlaut,
    // all three statuses and at least three years.
    Result r = sim({"init", top_, "--nodes", std::to_string(kNodes), "--users", std::to_string(kUsers), "--seed", "42"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }
  static std::string file(const std::string& rel) { return read_file(top_ + rel); }

  // A pointer ties the directory's lifetime to the suite's set-up and tear-down instead of to
  // program start and exit.
  static TempDir* tmp_;
  static std::string top_;
};

TempDir* InitTree::tmp_ = nullptr;
std::string InitTree::top_;

TEST_F(InitTree, SystemConfigurationHoldsTheDirectoriesAndTheNodeCount) {
  bool clean = false;
  std::string f = file("bbs/bbbscfg4.000");
  auto recs = walk(f, true, &clean);
  EXPECT_TRUE(clean) << "the records must end exactly at the end of the file";
  EXPECT_EQ(cfg_text(recs, 0x000A), top_ + "bbs/data/");
  EXPECT_EQ(cfg_text(recs, 0x000E), top_ + "bbs/node/");
  EXPECT_EQ(cfg_text(recs, 0x0116), top_ + "bbs/bull/");
  EXPECT_EQ(cfg_text(recs, 0x020E), top_ + "bbs/logs/system.log");

  int extra = 0, long_records = 0, count_records = 0;
  for (const auto& r : recs) {
    if ((r.type == 0x005D || r.type == 0x005E) && !r.data.empty() && r.data[0] == 1) ++extra;
    // 255 is the most a length byte can hold; a reader that took the byte as signed would see -1
    // here.
    if (r.length == 255) ++long_records;
    if (r.type == 0x0024) {
      ++count_records;
      EXPECT_EQ(u16(r.data, 0), static_cast<std::uint32_t>(kNodes));
      EXPECT_EQ(r.data.size(), 2 * r.length);
      EXPECT_GT(r.length, 2u) << "a reader taking only the length byte's count would not notice";
    }
  }
  EXPECT_EQ(count_records, 1);
  EXPECT_EQ(extra, 1) << "0x005D is 1, 0x005E starts with 0";
  EXPECT_GE(long_records, 1);

  // Read without the doubled node count record, the file falls apart.
  bool naive_clean = false;
  // Misread data could by chance end at the file's end or still yield the right bulletin path, so
  // only both together count as a failure.
  auto naive = walk(f, false, &naive_clean);
  EXPECT_FALSE(naive_clean && cfg_text(naive, 0x0116) == top_ + "bbs/bull/");
}

TEST_F(InitTree, NodeConfigurationsNameEachNodesLog) {
  for (int n = 1; n <= kNodes; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "bbs/bbbscfg4.%03d", n);
    bool clean = false;
    // Node files are walked with plain lengths, as the doubling belongs to the system file alone.
    auto recs = walk(file(name), false, &clean);
    EXPECT_TRUE(clean) << name;
    std::string log = cfg_text(recs, 0x0008);
    EXPECT_EQ(log, top_ + "bbs/logs/node" + std::to_string(n) + ".log");
    EXPECT_TRUE(fs::exists(log));
  }
  EXPECT_FALSE(fs::exists(top_ + "bbs/bbbscfg4.006"));
}

TEST_F(InitTree, UserFileHoldsTheSysopAndPlausibleUsers) {
  std::string f = file("bbs/data/bbbsuser.dat");
  // This has to be fatal: in a shorter file the substr calls below could start past the end and
  // throw.
  ASSERT_EQ(f.size(), kUsers * kUserRec);
  std::set<std::uint32_t> statuses, years;
  std::vector<std::string> folded;
  bool umlaut = false;
  for (int i = 0; i < kUsers; ++i) {
    std::string r = f.substr(static_cast<std::size_t>(i) * kUserRec, kUserRec);
    std::string name = text(r, 0, 46);
    ASSERT_FALSE(name.empty()) << i;
    EXPECT_LE(name.size(), 28u) << i;
    for (char c : name) {
      EXPECT_FALSE(c >= 'a' && c <= 'z') << name;
      // These two are the small umlauts of code page 850, which the a to z check above does not
      // cover.
      EXPECT_FALSE(c == '\x84' || c == '\x94') << name;
    }
    umlaut = umlaut || name.find_first_of("\x8E\x99") != std::string::npos;
    EXPECT_FALSE(text(r, 46, 30).empty()) << "address of " << i;
    EXPECT_FALSE(text(r, 76, 30).empty()) << "city of " << i;
    EXPECT_FALSE(text(r, 106, 18).empty()) << "phone of " << i;
    EXPECT_FALSE(text(r, 124, 18).empty()) << "birth of " << i;
    statuses.insert(u8(r, 142));
    // The date is a decimal number with the year first: 20240315 gives day 15, month 3 and year
    // 2024. That order also lets the comparison with today() work on plain integers.
    int date = dos_date(u32(r, 241));
    EXPECT_GE(date % 100, 1);
    EXPECT_LE(date % 100, 31);
    EXPECT_GE(date / 100 % 100, 1);
    EXPECT_LE(date / 100 % 100, 12);
    EXPECT_LE(date, today());
    years.insert(static_cast<std::uint32_t>(date / 10000));
    EXPECT_GE(u32(r, 161), 1u) << "times_on of " << i;
    // Folded names are collected first and compared in pairs after the loop. ANNA and HANNA would
    // fail, and so would two equal names, since a pair is told apart by index and not by text.
    folded.push_back(fold(name));
  }
  std::string sysop = f.substr(0, kUserRec);
  EXPECT_EQ(text(sysop, 0, 46), "SYSOP");
  EXPECT_EQ(u16(sysop, 151), 0xFFFFu) << "the SysOp's time limit reads as -1";
  EXPECT_EQ(dos_date(u32(sysop, 241)), today());
  EXPECT_TRUE(umlaut);
  // Comparing whole sets works both ways: each of the three values must turn up, and no other may.
  EXPECT_EQ(statuses, (std::set<std::uint32_t>{0, 1, 2}));
  EXPECT_GE(years.size(), 3u);
  // The console finds a caller as the first record whose folded name occurs
  // in the caller's name: no name may occur in another.
  for (std::size_t a = 0; a < folded.size(); ++a)
    for (std::size_t b = 0; b < folded.size(); ++b)
      if (a != b) { EXPECT_EQ(folded[b].find(folded[a]), std::string::npos) << folded[a] << " in " << folded[b]; }
}

TEST_F(InitTree, StatisticsHoldSevenDaysOfCounts) {
  std::string f = file("bbs/data/bbbsstat.dat");
  ASSERT_GE(f.size(), 504u);
  for (int d = 0; d < 7; ++d) {
    // Each day takes 72 bytes, so day 6 starts at 432 and the seven days end at 504, the least
    // size asserted above.
    std::size_t day = 72 * static_cast<std::size_t>(d);
    EXPECT_GE(u32(f, day + 8), 1u) << "user calls of day " << d;
    EXPECT_LE(u32(f, day + 8), 200u);
    EXPECT_LE(u32(f, day + 12), 200u) << "user messages of day " << d;
    EXPECT_LE(u32(f, day + 32), 20u) << "SysOp calls of day " << d;
    EXPECT_LE(u32(f, day + 36), 20u);
    EXPECT_GE(u32(f, day + 56), 1u) << "net calls of day " << d;
    EXPECT_LE(u32(f, day + 60), 500u) << "net messages of day " << d;
  }
}

TEST_F(InitTree, NodeStatusFileHasNobodyOnLine) {
  std::string f = file("bbs/node/bbbsnode");
  // Comparing with a string of zero bytes checks the size as well, one record for each node.
  EXPECT_EQ(f, std::string(kNodes * kNodeRec, '\0'));
  for (int n = 1; n <= kNodes; ++n) EXPECT_EQ(marker(top_, n), -1);
}

TEST_F(InitTree, BulletinsAreCodePage850TextWithCrLf) {
  auto bull = [&](const std::string& name) { return file("bbs/bull/" + name); };
  std::string all;
  for (const char* name : {"bull1", "bull2", "bull2.2", "bull3"}) {
    std::string b = bull(name);
    ASSERT_FALSE(b.empty()) << name;
    // The i > 0 test comes first so that a line feed at the very start is reported without reading
    // before the text.
    for (std::size_t i = 0; i < b.size(); ++i)
      if (b[i] == '\n') { EXPECT_TRUE(i > 0 && b[i - 1] == '\r') << name << " has a bare line feed at " << i; }
    all += b;
  }
  // The bulletins are searched joined together, so no single one needs to hold all these bytes.
  // The mask undoes sign extension where char is signed: 0xC9 prints as 201 and not as -55.
  for (char c : {'\xC9', '\xCD', '\xBB', '\xBA', '\xC8', '\xBC', '\x84', '\x94'})
    EXPECT_NE(all.find(c), std::string::npos) << "byte " << (static_cast<int>(c) & 0xFF);
  EXPECT_GT(lines_of(bull("bull2")).size(), 25u);
  std::size_t longest = 0;
  for (const auto& l : lines_of(bull("bull3"))) longest = std::max(longest, l.size());
  EXPECT_GT(longest, 78u);
  std::string b3 = bull("bull3");
  EXPECT_NE(b3.substr(b3.size() - 2), "\r\n") << "bull3's last line has no line end";
  EXPECT_NE(bull("bull2.2"), bull("bull2"));
}

TEST_F(InitTree, LogsAreCrLfText) {
  std::vector<std::string> logs = {"bbs/logs/system.log"};
  for (int n = 1; n <= kNodes; ++n) logs.push_back("bbs/logs/node" + std::to_string(n) + ".log");
  for (const auto& name : logs) {
    std::string f = file(name);
    // The check is fatal because size() - 2 would wrap around to a huge position for a shorter
    // file.
    ASSERT_GE(f.size(), 2u) << name;
    EXPECT_EQ(f.substr(f.size() - 2), "\r\n") << name;
    for (std::size_t i = 0; i < f.size(); ++i)
      if (f[i] == '\n') { EXPECT_EQ(f[i - 1], '\r') << name; }
  }
}

TEST_F(InitTree, TarnCfgHasSeventeenSettingsPointingAtTheTree) {
  std::string f = file("tarn.cfg");
  for (std::size_t i = 0; i < f.size(); ++i)
    if (f[i] == '\n') { EXPECT_EQ(f[i - 1], '\r'); }
  auto s = settings_of(f);
  // Fatal, since the fixed indexes below reach up to 16. They count from zero, so s[9] is the
  // tenth setting.
  ASSERT_EQ(s.size(), 17u);
  EXPECT_EQ(s[0], top_ + "bbs/");
  EXPECT_EQ(s[1], top_ + "tarn.log");
  EXPECT_EQ(s[9], std::to_string(kNodes)) << "own_node is the last node";
  EXPECT_EQ(s[10], "120") << "tip_interval";
  EXPECT_EQ(s[16], top_ + "lastcallers.ans");
  // Settings between the leading and closing paths must be whole numbers. strtol has to stop at
  // the terminator, which rejects text such as 12x; an empty string would pass that test as well
  // and is therefore checked separately.
  for (std::size_t i = 2; i < 16; ++i) {
    char* end = nullptr;
    std::strtol(s[i].c_str(), &end, 10);
    EXPECT_TRUE(!s[i].empty() && *end == '\0') << "setting " << i + 1 << ": " << s[i];
  }
  EXPECT_GE(std::stol(s[3]), 100) << "node_rate";
  EXPECT_GE(std::stol(s[4]), 100) << "screen_rate";
  EXPECT_GE(std::stol(s[12]), 1) << "restart_delay";
  EXPECT_FALSE(lines_of(file("tarntips.txt")).empty());
}

TEST_F(InitTree, TarnextCfgStartsEveryNodeButTheOwn) {
  auto lines = settings_of(file("tarnext.cfg"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kNodes));
  // The last node is the own one, matching the tenth setting of tarn.cfg.
  EXPECT_EQ(lines[kNodes - 1], "-");
  // The path is made absolute and free of symbolic links, as the command lines must name it that
  // way.
  std::string exe = fs::canonical(BBS_SIM_BINARY).string();
  // The commands carry the tree's path without its trailing slash.
  std::string dir = top_.substr(0, top_.size() - 1);
  for (int n = 1; n < kNodes; ++n) {
    const std::string& l = lines[static_cast<std::size_t>(n - 1)];
    EXPECT_EQ(l[0], n == kNodes - 1 ? ' ' : '+') << l;
    // exec replaces the shell with the simulator, so no extra shell process stays in between; the
    // single quotes keep a path with spaces in one piece.
    EXPECT_EQ(l.substr(1), "sh -c \"exec '" + exe + "' node '" + dir + "' " + std::to_string(n) + "\"");
  }
}

TEST(Init, SameSeedGivesTheSameData) {
  TempDir tmp;
  // Files that hold the tree's own path, such as tarn.cfg and the configuration records, are left
  // out: they differ between two directories whatever the seed.
  auto data = [&](const std::string& top) {
    std::map<std::string, std::string> m;
    for (const char* rel : {"bbs/data/bbbsuser.dat", "bbs/data/bbbsstat.dat", "bbs/node/bbbsnode", "bbs/bull/bull2",
                            "bbs/logs/node1.log", "tarntips.txt"})
      m[rel] = read_file(top + rel);
    return m;
  };
  ASSERT_EQ(sim({"init", tmp.dir() + "a", "--seed", "9", "--users", "40"}).status, 0);
  ASSERT_EQ(sim({"init", tmp.dir() + "b", "--seed", "9", "--users", "40"}).status, 0);
  ASSERT_EQ(sim({"init", tmp.dir() + "c", "--seed", "10", "--users", "40"}).status, 0);
  EXPECT_EQ(data(tmp.dir() + "a/"), data(tmp.dir() + "b/"));
  // Only the user file is compared for a different seed, because a file such as the zero-filled
  // bbbsnode does not depend on it.
  EXPECT_NE(read_file(tmp.dir() + "a/bbs/data/bbbsuser.dat"), read_file(tmp.dir() + "c/bbs/data/bbbsuser.dat"));
}

TEST(Init, RefusesANonEmptyDirectory) {
  TempDir tmp;
  write_file(tmp.dir() + "keep.txt", "mine");
  Result r = sim({"init", tmp.dir()});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  // The snapshot must equal this one entry, so the refused init may neither touch the file nor add
  // anything beside it.
  EXPECT_EQ(snapshot(tmp.dir()), (std::map<std::string, std::string>{{"keep.txt", "mine"}}));
  // An existing empty directory is fine.
  fs::create_directory(tmp.dir() + "empty");
  EXPECT_EQ(sim({"init", tmp.dir() + "empty"}).status, 0);
}

}  // namespace
