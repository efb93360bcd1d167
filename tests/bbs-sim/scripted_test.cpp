// The scripted events change exactly what they say: every file of the tree
// is compared before and after.
#include <gtest/gtest.h>

#include <ctime>

#include "sim_util.h"

using namespace simtest;

namespace {

// Also the number of the own node in this tree: a message sent to "own" lands in the file of node
// 4.
constexpr int kScriptNodes = 4;

// Local time as the node record holds it, hour in the high byte and minute in the low one: 13:45
// gives 13 * 256 + 45 = 3373.
std::uint16_t clock_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return static_cast<std::uint16_t>(tm.tm_hour * 256 + tm.tm_min);
}

// Changed files; for a file of unchanged size the offsets that differ.
struct Change {
  // Also set for a file that exists on one side only; offsets then stays empty.
  bool resized = false;
  std::vector<std::size_t> offsets;
};
std::map<std::string, Change> diff(const std::map<std::string, std::string>& a,
                                   const std::map<std::string, std::string>& b) {
  std::map<std::string, Change> out;
  for (const auto& [name, bytes] : b) {
    auto it = a.find(name);
    if (it == a.end() || it->second.size() != bytes.size()) {
      out[name].resized = true;
      continue;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] != it->second[i]) out[name].offsets.push_back(i);
    // The lookup itself creates an entry for an unchanged file. It has to go again, because the
    // tests count the entries.
    if (out[name].offsets.empty()) out.erase(name);
  }
  // The first pass walks only the files of b, so removed ones are found here.
  for (const auto& [name, bytes] : a)
    if (!b.count(name)) out[name].resized = true;
  return out;
}

// Gives each test a fresh tree of its own. Most tests take a snapshot, run one or more commands
// and check that the difference holds only the expected files and bytes.
class Scripted : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = tmp_.dir() + "tree/";
    Result r = sim({"init", top_, "--nodes", std::to_string(kScriptNodes), "--users", "30", "--seed", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Runs before tmp_ removes the tree. A test that reaps a child itself must take it out of
  // children_, since its process ID may by then belong to another process.
  void TearDown() override {
    for (pid_t p : children_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  }
  std::string nodes() const { return read_file(top_ + "bbs/node/bbbsnode"); }
  // Nodes count from 1, so node 2 starts at byte 58.
  std::string record(int n) const { return nodes().substr(static_cast<std::size_t>(n - 1) * kNodeRec, kNodeRec); }
  // Users count from 0, so user 7 starts at byte 7 * 273 = 1911.
  std::string user(int i) const {
    return read_file(top_ + "bbs/data/bbbsuser.dat").substr(static_cast<std::size_t>(i) * kUserRec, kUserRec);
  }
  // A failed assertion ends only this helper; the calling test goes on with the failure recorded.
  void ok(std::vector<std::string> args) {
    Result r = sim(args);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Registers the child before waiting, so TearDown ends it even if the marker never appears.
  // Waiting for the marker makes sure that a following command finds the node running.
  pid_t start_node(int n) {
    pid_t p = spawn_sim({"node", top_, std::to_string(n)});
    children_.push_back(p);
    EXPECT_TRUE(eventually([&] { return marker(top_, n) == p; }));
    return p;
  }

  TempDir tmp_;
  std::string top_;
  std::vector<pid_t> children_;
};

TEST_F(Scripted, LoginWritesExactlyTheNodeRecord) {
  auto before = snapshot(top_);
  // The minute can change while the command runs, so the clock is read on both sides and the
  // record may match either value.
  std::uint16_t t0 = clock_now();
  ok({"login", top_, "2", "MATTI MÄKINEN", "--speed", "14400", "--activity", "3", "--nick", "Masa", "--mark"});
  std::uint16_t t1 = clock_now();
  auto changes = diff(before, snapshot(top_));
  ASSERT_EQ(changes.size(), 1u);
  ASSERT_TRUE(changes.count("bbs/node/bbbsnode"));

  std::string r = record(2);
  std::string expect(kNodeRec, '\0');
  expect[2] = 1;
  expect[3] = 3;
  // Low byte first: 14400 is 0x3840, stored as 0x40, 0x38.
  expect[4] = static_cast<char>(14400 & 0xFF);
  expect[5] = static_cast<char>(14400 >> 8);
  expect.replace(12, 4, "Masa");
  // The name is stored with one byte per character, so the two UTF-8 bytes of the Ä become 0x8E
  // and the name takes 13 bytes.
  expect.replace(24, 13, "MATTI M\x8EKINEN");
  std::uint32_t login = u16(r, 8);
  EXPECT_TRUE(login == t0 || login == t1) << login;
  // The login time was checked above and is copied over, so that the comparison of all 58 bytes
  // catches any stray byte elsewhere.
  expect[8] = r[8];
  expect[9] = r[9];
  EXPECT_EQ(r, expect);
  for (std::size_t off : changes["bbs/node/bbbsnode"].offsets) EXPECT_TRUE(off >= kNodeRec && off < 2 * kNodeRec) << off;
}

TEST_F(Scripted, LoginDefaults) {
  ok({"login", top_, "1", "ANNA NIEMI"});
  std::string r = record(1);
  EXPECT_EQ(u8(r, 2), 0u) << "speed mark";
  EXPECT_EQ(u8(r, 3), 1u) << "activity";
  EXPECT_EQ(u32(r, 4), 28800u);
  std::string nick = text(r, 12, 12);
  EXPECT_FALSE(nick.empty());
  EXPECT_LE(nick.size(), 10u);
  EXPECT_EQ(text(r, 24, 34), "ANNA NIEMI");
  // A second login without a logout between them overwrites the record.
  ok({"login", top_, "1", "ANNA NIEMI", "--speed", "0"});
  EXPECT_EQ(u32(record(1), 4), 0u) << "a local login";
}

TEST_F(Scripted, LogoutClearsOnlyTheActivity) {
  ok({"login", top_, "3", "PEKKA SALO", "--activity", "5"});
  auto before = snapshot(top_);
  ok({"logout", top_, "3"});
  auto changes = diff(before, snapshot(top_));
  ASSERT_EQ(changes.size(), 1u);
  // Byte 2 * 58 + 3 = 119 is the activity of node 3. The name stays in the record, so a name there
  // does not mean that someone is on line.
  EXPECT_EQ(changes["bbs/node/bbbsnode"].offsets, std::vector<std::size_t>{2 * kNodeRec + 3});
  EXPECT_EQ(u8(record(3), 3), 0u);
  EXPECT_EQ(text(record(3), 24, 34), "PEKKA SALO");
}

TEST_F(Scripted, LogoutWithGrowAddsTheDocumentedCounters) {
  struct Case {
    int user;
    std::size_t calls_at, msgs_at;  // today's count block in bbbsstat.dat
  };
  // User 0 is counted in a block of its own, 24 bytes after the one for user 7.
  for (Case c : {Case{7, 440, 444}, Case{0, 464, 468}}) {
    // Taken from the generated user file, because a name that is not in it makes no counters grow.
    std::string name = text(user(c.user), 0, 46);
    ok({"login", top_, "1", name});
    auto before = snapshot(top_);
    std::string u0 = user(c.user);
    std::string s0 = read_file(top_ + "bbs/data/bbbsstat.dat");
    ok({"logout", top_, "1", "--grow"});
    std::string u1 = user(c.user);
    std::string s1 = read_file(top_ + "bbs/data/bbbsstat.dat");
    auto changes = diff(before, snapshot(top_));
    EXPECT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes["bbs/node/bbbsnode"].offsets, std::vector<std::size_t>{3});

    struct Field {
      std::size_t off;
      std::uint32_t grows;
    };
    for (Field f : {Field{161, 1}, Field{169, 2}, Field{177, 5}, Field{185, 1}, Field{193, 1}, Field{201, 2},
                    Field{209, 100}, Field{217, 250}})
      EXPECT_EQ(u32(u1, f.off), u32(u0, f.off) + f.grows) << "offset " << f.off << " of user " << c.user;
    EXPECT_EQ(dos_date(u32(u1, 241)), today());
    // The count at 253 belongs to the day of the last call. An old value of 5000 becomes 261000 if
    // that date is today, and 256000 if it is earlier, because the count then starts from 0.
    std::uint32_t bytes_before = dos_date(u32(u0, 241)) == today() ? u32(u0, 253) : 0;
    EXPECT_EQ(u32(u1, 253), bytes_before + 250 * 1024);
    // Nothing else of the user file moved.
    std::set<std::size_t> allowed;
    // All four bytes of each counter are allowed, since a carry can reach the higher ones. For
    // user 7 the first counter covers bytes 2072 to 2075.
    for (std::size_t off : {161, 169, 177, 185, 193, 201, 209, 217, 241, 253})
      for (std::size_t k = 0; k < 4; ++k) allowed.insert(static_cast<std::size_t>(c.user) * kUserRec + off + k);
    for (std::size_t off : changes["bbs/data/bbbsuser.dat"].offsets) EXPECT_TRUE(allowed.count(off)) << off;

    EXPECT_EQ(u32(s1, c.calls_at), u32(s0, c.calls_at) + 1);
    EXPECT_EQ(u32(s1, c.msgs_at), u32(s0, c.msgs_at) + 2);
    // For user 7 this allows bytes 440 to 447 only, so the block of user 0 must stay as it was.
    for (std::size_t off : changes["bbs/data/bbbsstat.dat"].offsets)
      EXPECT_TRUE(off >= c.calls_at && off < c.msgs_at + 4) << off;
  }
}

TEST_F(Scripted, LogoutWithGrowOfAnUnknownNameClearsOnlyTheActivity) {
  ok({"login", top_, "2", "NOBODY KNOWN"});
  auto before = snapshot(top_);
  ok({"logout", top_, "2", "--grow"});
  auto changes = diff(before, snapshot(top_));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes["bbs/node/bbbsnode"].offsets, std::vector<std::size_t>{kNodeRec + 3});
}

TEST_F(Scripted, SendAppendsOneMessageRecord) {
  ok({"login", top_, "2", "LIISA LAINE"});
  auto before = snapshot(top_);
  // The three sends cover the sources of the sender name: the caller on the sending node, SysOp
  // when nobody is there, and the --sender option. Node 9 is not in this tree of four, yet it is
  // accepted as a sending number.
  ok({"send", top_, "2", "4", "tipsoff"});
  ok({"send", top_, "3", "4", "Hyvää päivää"});
  ok({"send", top_, "9", "4", "from afar", "--sender", "#robot"});
  auto changes = diff(before, snapshot(top_));
  ASSERT_EQ(changes.size(), 1u);
  std::string f = read_file(top_ + "bbs/node/bbbsmsg.4");
  ASSERT_EQ(f.size(), 3 * kMsgRec);
  struct Expect {
    std::uint32_t from;
    std::string text, sender;
  };
  const Expect expect[] = {
      {2, "tipsoff", "LIISA LAINE"},
      {3, "Hyv\x84\x84 p\x84iv\x84\x84", "SysOp"},  // nobody on node 3
      {9, "from afar", "#robot"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    std::string r = f.substr(i * kMsgRec, kMsgRec);
    EXPECT_EQ(u16(r, 0), expect[i].from);
    EXPECT_EQ(u16(r, 2), 16u);
    std::string want(kMsgRec, '\0');
    // The first four bytes were checked above. Copying them leaves text, sender and zero padding
    // to the full comparison, so leftover bytes after a short text would fail.
    want[0] = r[0];
    want[1] = r[1];
    want[2] = r[2];
    want[3] = r[3];
    want.replace(4, expect[i].text.size(), expect[i].text);
    want.replace(260, expect[i].sender.size(), expect[i].sender);
    EXPECT_EQ(r, want) << "record " << i;
  }
}

TEST_F(Scripted, SendToOwnGoesToTheOwnNodeOfTarnCfg) {
  ok({"send", top_, "1", "own", "help"});
  std::string f = read_file(top_ + "bbs/node/bbbsmsg." + std::to_string(kScriptNodes));
  ASSERT_EQ(f.size(), kMsgRec);
  EXPECT_EQ(u16(f, 0), 1u);
  EXPECT_EQ(text(f, 4, 256), "help");
}

TEST_F(Scripted, InboxTakesEveryWholeRecordAndEmptiesTheFile) {
  // Two records (built here, field by field) and a piece of a third.
  auto record = [](std::uint16_t from, const std::string& text, const std::string& sender) {
    std::string r(kMsgRec, '\0');
    r[0] = static_cast<char>(from & 0xFF);
    r[1] = static_cast<char>(from >> 8);
    r[2] = 16;
    r.replace(4, text.size(), text);
    r.replace(260, sender.size(), sender);
    return r;
  };
  const std::string path = top_ + "bbs/node/bbbsmsg.2";
  // 300 needs both bytes of the number (44 + 1 * 256), so a reader that takes only the low byte
  // fails. The file has 2 * 340 + 20 bytes, and the incomplete tail must be neither printed nor
  // kept.
  write_file(path, record(300, "hello", "Tarn/2") + record(4, "p\x84iv\x84\x84", "SYSOP") + std::string(20, 'x'));
  Result r = sim({"inbox", top_, "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each record prints as number, type, sender and text separated by tabs, with the stored 0x84
  // turned into a UTF-8 ä.
  EXPECT_EQ(r.out, "300\t16\tTarn/2\thello\n4\t16\tSYSOP\tp\u00e4iv\u00e4\u00e4\n");
  EXPECT_EQ(read_file(path).size(), 0u);
  r = sim({"inbox", top_, "2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(Scripted, CrashKillsTheNodeProcessAndLeavesItsMarker) {
  pid_t p = start_node(3);
  // Taken once the node is up, so its marker is part of the state that must not change.
  auto before = snapshot(top_);
  ok({"crash", top_, "3"});
  int raw = 0;
  // Waits directly instead of through wait_child, to see the raw status and tell a death by signal
  // from an exit with code 137.
  ASSERT_EQ(::waitpid(p, &raw, 0), p);
  // The child is reaped, so TearDown must not signal its number any more.
  children_.clear();
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL);
  EXPECT_EQ(marker(top_, 3), p);
  EXPECT_TRUE(diff(before, snapshot(top_)).empty());
}

TEST_F(Scripted, CrashWithoutProcessWritesAMarkerNamingNone) {
  ok({"crash", top_, "2"});
  long pid = marker(top_, 2);
  EXPECT_GT(pid, 0);
  EXPECT_FALSE(pid_exists(pid));
  // Already down: nothing changes.
  auto before = snapshot(top_);
  // The marker from the first crash already names no live process, so it must stay byte for byte,
  // with no new number written.
  ok({"crash", top_, "2"});
  EXPECT_TRUE(diff(before, snapshot(top_)).empty());
}

TEST_F(Scripted, CrashRefusesAMarkerNamingAnotherProgram) {
  // The test's own process serves as the other program: it is alive but is not a node. The command
  // must refuse with a single error line and leave both process and marker alone.
  write_file(top_ + "bbs/node/bbbsrun.1", std::to_string(::getpid()) + "\r\n");
  auto before = snapshot(top_);
  Result r = sim({"crash", top_, "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(diff(before, snapshot(top_)).empty());
}

}  // namespace
