/*
 * Drives the answering of node messages end to end: a message from a node goes in, and the tests
 * check the records that reach that node's file, the no-tips list, the log and the messages kept
 * for the sysop. A fresh Fixture gives each case its own system state and files, so a case first
 * seats callers or writes files, then sends, then looks at what is left. The later tests call the
 * list file functions directly for matching, removal and all-or-nothing adding. Shared state such
 * as login names and kept messages is touched under the screen lock.
 */
#include "messaging/node_person.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "monitor/node_monitor.h"
#include "msg_fixture.h"

namespace tarn {
namespace {

using msgtest::Fixture;
using msgtest::poisoned;
using msgtest::Texts;
using msgtest::texts;

// Each element is one record in the caller's file, the empty one included, so a full help answer
// is 7 records.
const Texts kHelp = {
    "----------------- The Tarn/2 node person help ------------------",
    "Send me a message containing the keyword \"tipsoff\" and",
    "I will stop sending tips to you.",
    "",
    "Send me a message containing the keyword \"tipson\" and",
    "I will start sending tips to you.",
    std::string(64, '-'),
};
const Texts kMumble = {
    "Stop mumbling! I can't understand one word you say! :)",
    "Try \"help\" to get more info about what I can do for you.",
};
const Texts kOff = {"No more tips for you! :)"};
const Texts kAlready = {"You are already on the notips-list!"};
const Texts kOn = {"You feel lucky tonight! Why? Well, I'll be sending those tips again."};
const Texts kNoName = {"Sorry, I don't know your name, so I cannot change your tips."};
// The node number is fixed in the text, so this fits cases that send from node 2; `what` is "off"
// or "on".
std::string no_name_log(const char* what) {
  return std::string("(user) on node 2, name unknown: tip sending not turned ") + what + ", no name for the no-tips list.";
}

// 58-byte node status record of a node with activity `activity`, built at
// its offsets (activity at 3, the user's name at 24).
std::string status_record(std::uint8_t activity, const std::string& name) {
  // Records lie end to end in the status file, so each must be the full 58 bytes: the second
  // record, node 2's, starts at offset 58.
  std::string b(58, '\0');
  b[3] = static_cast<char>(activity);
  testutil::store_text(b, 24, name);
  return b;
}

// A caller comes or goes while a screen is up (no node row is drawn): the
// monitor's scan alone keeps the presence that the answers go by.
TEST(NodePerson, AnswersGoByThePresenceTheMonitorSaw) {
  struct Case {
    const char* what;
    bool seated_before;     // node 2 had a caller at the last drawing
    std::uint8_t activity;  // node 2 in the status file at the scan
    std::size_t replies;    // records that reach node 2's file
  };
  const Case cases[] = {
      {"a caller who logged in gets the help", false, 1, kHelp.size()},
      {"a caller who left gets nothing", true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.sys.config.lcb_entries = -1;
    // The seated state is set to disagree with the status file written next, so the number of
    // replies shows which of the two the answer went by.
    if (c.seated_before) f.seat(2, "TEST USER");
    testutil::write_file(f.sys.bbbs.node_status_path,
                         status_record(0, "") + status_record(c.activity, "Test User") + status_record(0, "") +
                             status_record(1, "Tarn/2"));
    // The scan has to come before the answer: it carries the file's activity into the node state.
    // Without it the caller who logged in would get no help, and the one who left would still be
    // answered.
    node_status_scan(f.sys);
    answer_node_message(f.sys, no_tips_list_path(f.sys.config), {2, 16, "help", "TEST USER"});
    EXPECT_EQ(f.inbox(2).size(), c.replies);
    // No answer must also mean no file, not an empty one.
    EXPECT_EQ(f.exists(f.msg_path(2)), c.replies > 0);
  }
}

TEST(NodePerson, AnswersByTheFirstKeywordFound) {
  using List = std::optional<std::string>;  // none: no list file
  struct Case {
    const char* what;
    // Log lines, list entries and the search in the list use this name, not the sender in the
    // message; that is why "X" serves as sender in so many cases.
    std::string name;  // login_name of node 2
    std::string text;
    // A sender that starts with "#" gets the message dropped with no reply, log line or change to
    // the list.
    std::string sender;
    // A name counts as listed when it occurs anywhere in a line. So "Ann" is already on a list
    // that holds "Annabel Lee", and her tipson removes that whole line. Lines that stay keep their
    // bytes: "Mary" without a line end is still without one after the removal.
    List before;
    Texts replies;
    // Names are escaped so that one name stays one line: a control byte becomes 0x10 and the byte
    // plus 0x40, so LF (0x0A) gives 0x10 "J" and CR (0x0D) gives 0x10 "M". The escape byte itself
    // becomes 0x10 "P", which keeps it apart from a real escape. "A\r\n\x10Z" is thus stored as A,
    // 0x10 M, 0x10 J, 0x10 P, Z.
    List after;
    Texts log;
  };
  // The order of the search decides, not the place in the text: "tipson tipsoff" turns tips off,
  // and "help me, tipson" turns them on. When adding a case, mind that a \x escape in C++ swallows
  // each hex digit that follows it; "\x10JLee" works because J is not one.
  const Case cases[] = {
      {"tipsoff, empty list", "Test User", "please tipsoff", "TEST USER", std::nullopt, kOff, "Test User\r\n",
       {"(user) Test User: tip sending turned off."}},
      {"tipsoff again", "Test User", "please tipsoff", "TEST USER", "Test User\r\n", kAlready, "Test User\r\n", {}},
      {"upper case is no keyword", "Test User", "TIPSOFF", "TEST USER", std::nullopt, kMumble, std::nullopt,
       {"(user) Test User on node 2 wrote: TIPSOFF"}},
      {"help and tipson", "Test User", "help me, tipson", "X", std::nullopt, kOn, std::nullopt,
       {"(user) Test User: tip sending turned on."}},
      {"tipsoff and tipson", "Test User", "tipson tipsoff", "X", std::nullopt, kOff, "Test User\r\n",
       {"(user) Test User: tip sending turned off."}},
      {"tipson from an unlisted user", "Test User", "tipson", "X", "Other\r\n", kOn, "Other\r\n",
       {"(user) Test User: tip sending turned on."}},
      {"Ann is in Annabel Lee", "Ann", "tipsoff", "X", "Annabel Lee\r\n", kAlready, "Annabel Lee\r\n", {}},
      {"tipson by Ann removes Annabel Lee", "Ann", "tipson", "X", "Annabel Lee\r\nBob\r\nMary", kOn, "Bob\r\nMary",
       {"(user) Ann: tip sending turned on."}},
      // A node without a known caller: the list is neither changed nor
      // wiped, whatever it holds.
      {"no name, a list", "", "tipsoff", "X", "Bob\r\n", kNoName, "Bob\r\n", {no_name_log("off")}},
      {"no name, no list", "", "tipsoff", "X", std::nullopt, kNoName, std::nullopt, {no_name_log("off")}},
      {"no name, tipson", "", "tipson", "X", "Bob\r\nMary\r\n", kNoName, "Bob\r\nMary\r\n", {no_name_log("on")}},
      {"no name, tipson, no list", "", "tipson", "X", std::nullopt, kNoName, std::nullopt, {no_name_log("on")}},
      // Line ends in a name stay inside its line, as 0x10 and a letter.
      {"a name with a line feed", "Ann\nLee", "tipsoff", "X", "Bob\r\n", kOff, "Bob\r\nAnn\x10JLee\r\n",
       {"(user) Ann\\nLee: tip sending turned off."}},
      {"a name with a line feed again", "Ann\nLee", "tipsoff", "X", "Bob\r\nAnn\x10JLee\r\n", kAlready,
       "Bob\r\nAnn\x10JLee\r\n", {}},
      {"a name with a line feed, tipson", "Ann\nLee", "tipson", "X", "Ann\x10JLee\r\nBob\r\nAnn\r\n", kOn,
       "Bob\r\nAnn\r\n", {"(user) Ann\\nLee: tip sending turned on."}},
      {"a name ending in a carriage return", "Ann\r", "tipsoff", "X", "Bob\r\nAnn Lee\r\n", kOff,
       "Bob\r\nAnn Lee\r\nAnn\x10M\r\n", {"(user) Ann\\r: tip sending turned off."}},
      {"a name with CR LF and the escape byte", "A\r\n\x10Z", "tipsoff", "X", std::nullopt, kOff,
       "A\x10M\x10J\x10PZ\r\n", {"(user) A\\r\\n\\x10Z: tip sending turned off."}},
      {"a last line without its line end stays a line", "Ann", "tipsoff", "X", "Bob\r\nMary", kOff,
       "Bob\r\nMary\r\nAnn\r\n", {"(user) Ann: tip sending turned off."}},
      {"help", "Test User", "help", "X", std::nullopt, kHelp, std::nullopt, {}},
      {"anything else", "Test User", "hello there", "X", std::nullopt, kMumble, std::nullopt,
       {"(user) Test User on node 2 wrote: hello there"}},
      {"anything else, from no known caller", "", "hello there", "X", std::nullopt, kMumble, std::nullopt,
       {"(user) on node 2, name unknown, wrote: hello there"}},
      {"anything else, with control bytes", "Test User", "hi\r\nthere\x1b[2J", "X", std::nullopt, kMumble,
       std::nullopt, {"(user) Test User on node 2 wrote: hi\\r\\nthere\\x1b[2J"}},
      {"a # sender", "Test User", "tipsoff", "#robot", "Bob\r\n", {}, "Bob\r\n", {}},
      {"a control byte first", "Test User", "\x05tipsoff", "X", std::nullopt, {}, std::nullopt, {}},
      {"a high byte first", "Test User", "\x90tipsoff", "X", std::nullopt, {}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.seat(2, c.name);
    const std::string list = no_tips_list_path(f.sys.config);
    // An absent list and an empty one are different starting points, so the file is written just
    // for the cases that name its contents.
    if (c.before) testutil::write_file(list, *c.before);
    NodeMessage m{2, 16, c.text, c.sender};
    answer_node_message(f.sys, list, m);
    const auto got = f.inbox(2);
    EXPECT_EQ(texts(got), c.replies);
    for (const auto& r : got) {
      // The answers come from node 4 under the name "Tarn/2", whoever wrote.
      EXPECT_EQ(r.from, 4u);
      EXPECT_EQ(r.sender, "Tarn/2");
    }
    // A command that changes nothing must not leave an empty list behind, so existence is checked
    // apart from the contents.
    EXPECT_EQ(f.exists(list), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(testutil::read_file(list), *c.after);
    }
    // The log file comes into being with its first line, so a missing file counts as no lines.
    EXPECT_EQ(f.exists(f.sys.config.log_file) ? f.log_texts() : Texts{}, c.log);
    // The file that a removal builds the new list in must be gone, whichever way the answer went.
    EXPECT_FALSE(f.exists(f.tmp.dir() + "tarnrfl.tmp"));
  }
}

// What the node person does not take as a command is the caller's word to
// the sysop: kept for "~" with the node and the caller's name, oldest
// first; commands and the messages it drops unseen are not.
TEST(NodePerson, KeepsTheMessagesThatAreNoCommandsForTheSysop) {
  Fixture f;
  f.seat(2, "Test User");
  // Node 3 has a caller whose name is not known, so what it writes is kept with an empty name.
  f.seat(3, "");
  const std::string list = no_tips_list_path(f.sys.config);
  // Four of these nine are kept. "#robot text" is among them because "#" matters in the sender,
  // not in the text, and "TIPSON" because keywords are lower case. The tipsoff from node 3 is not:
  // it is still a command, though it cannot be carried out without a name.
  const NodeMessage sent[] = {
      {2, 16, "hello sysop", "TEST USER"},  {2, 16, "help", "X"},        {3, 16, "tipsoff", "X"},
      {2, 16, "#robot text", "X"},          {2, 16, "text", "#robot"},   {2, 16, "\x05hidden", "X"},
      {0, 16, "from no node", "X"},         {3, 16, "who am I?", "X"},   {2, 16, "TIPSON", "X"},
  };
  for (const NodeMessage& m : sent) answer_node_message(f.sys, list, m);
  // The answers use this lock too, so it is taken after the last of them and held while the kept
  // messages are read.
  std::lock_guard<platform::ScreenLock> hold(f.sys.screen_lock);
  const std::deque<KeptMessage> expected = {
      {2, "Test User", "hello sysop"}, {2, "Test User", "#robot text"}, {3, "", "who am I?"}, {2, "Test User", "TIPSON"}};
  EXPECT_EQ(f.sys.messaging->kept_messages, expected);
  EXPECT_EQ(f.sys.messaging->kept_dropped, 0);
}

// Beyond the most that are kept, the oldest go and are counted; they are in
// the log.
TEST(NodePerson, KeepsTheNewestMessagesAndCountsTheOthers) {
  Fixture f;
  f.seat(2, "ANNA");
  // Three more than fit, so "word 0" to "word 2" are pushed out, "word 3" becomes the oldest and
  // the dropped count is 3.
  const int sent = static_cast<int>(kMaxKeptMessages) + 3;
  for (int i = 0; i < sent; ++i) {
    answer_node_message(f.sys, no_tips_list_path(f.sys.config), NodeMessage{2, 16, "word " + std::to_string(i), "X"});
  }
  EXPECT_EQ(f.log_texts().size(), static_cast<std::size_t>(sent));
  std::lock_guard<platform::ScreenLock> hold(f.sys.screen_lock);
  // An assertion that ends the test here, since front() and back() on an empty deque are
  // undefined.
  ASSERT_EQ(f.sys.messaging->kept_messages.size(), kMaxKeptMessages);
  EXPECT_EQ(f.sys.messaging->kept_messages.front().text, "word 3");
  EXPECT_EQ(f.sys.messaging->kept_messages.back().text, "word " + std::to_string(sent - 1));
  EXPECT_EQ(f.sys.messaging->kept_dropped, 3);
}

TEST(NodePerson, MessagesFromNoNodeGetNoAnswer) {
  // Numbers with no caller's node behind them. The text is a valid command, so the absence of both
  // the list and the log shows that the message is stopped before any command runs.
  for (std::uint16_t from : {0, 44, 300}) {
    SCOPED_TRACE(from);
    Fixture f;
    NodeMessage m{from, 16, "tipsoff", "X"};
    answer_node_message(f.sys, no_tips_list_path(f.sys.config), m);
    EXPECT_FALSE(f.exists(no_tips_list_path(f.sys.config)));
    EXPECT_FALSE(f.exists(f.sys.config.log_file));
  }
}

TEST(NodePerson, ListThatCannotBeWrittenIsLoggedNotAnswered) {
  Fixture f;
  f.seat(2, "Test User");
  const std::string list = f.tmp.dir() + "notalist";
  // A directory cannot be opened for writing as a file even by root, so the write fails whatever
  // user runs the test.
  std::filesystem::create_directory(list);
  answer_node_message(f.sys, list, NodeMessage{2, 16, "tipsoff", "X"});
  // This failure leaves the caller without a reply, unlike the symbolic link below, which is
  // answered with an apology.
  EXPECT_TRUE(f.inbox(2).empty());
  EXPECT_EQ(f.log_texts(),
            Texts{"(user) Test User: tip sending not turned off, the no-tips list could not be written."});
}

// A symbolic link at the list's place: tipsoff and tipson both leave it and
// the file behind it alone, say so in the log and tell the caller.
TEST(NodePerson, ALinkAtTheListIsRefusedByTipsoffAndTipson) {
  struct Case {
    const char* text;
    Texts reply;
    const char* log;
  };
  const Case cases[] = {
      {"tipsoff",
       {"Sorry, I could not turn your tips off. Please try again later."},
       "(user) Test User: tip sending not turned off, the no-tips list is a symbolic link and was left alone."},
      {"tipson",
       {"Sorry, I could not turn your tips on. Please try again later."},
       "(user) Test User: tip sending not turned on, the no-tips list is a symbolic link and was left alone."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Fixture f;
    f.seat(2, "Test User");
    const std::string list = no_tips_list_path(f.sys.config);
    const std::string target = f.tmp.dir() + "elsewhere";
    // The target already holds the caller's name, so following the link would show in both cases:
    // tipsoff would answer that the name is on the list, and tipson would remove its line.
    testutil::write_file(target, "Other\r\nTest User\r\n");
    ASSERT_EQ(symlink(target.c_str(), list.c_str()), 0);
    answer_node_message(f.sys, list, NodeMessage{2, 16, c.text, "X"});
    EXPECT_EQ(texts(f.inbox(2)), c.reply);
    EXPECT_EQ(f.log_texts(), Texts{c.log});
    // is_symlink looks at the link itself, so this also catches a new file renamed over it.
    EXPECT_TRUE(std::filesystem::is_symlink(list));
    EXPECT_EQ(testutil::read_file(target), "Other\r\nTest User\r\n");
  }
}

TEST(NodePerson, LoopTakesAndAnswersEachWaitingMessage) {
  Fixture f;
  f.sys.config.node_rate = 250;
  f.seat(2, "ANNA");
  f.seat(3, "BERT");
  testutil::write_file(f.msg_path(4), poisoned(2, "help", "ANNA") + poisoned(3, "what?", "BERT"));
  std::vector<int> pauses;
  // The callback stands in for the pause between rounds and returns true to end the loop. It is
  // called with node_rate, here 250, and stops at the fourth call, when the size 4 exceeds 3;
  // hence four entries below.
  run_node_person(f.sys, [&](int ms) {
    pauses.push_back(ms);
    return pauses.size() > 3;
  });
  EXPECT_EQ(pauses, (std::vector<int>{250, 250, 250, 250}));
  EXPECT_EQ(texts(f.inbox(2)), kHelp);
  EXPECT_EQ(texts(f.inbox(3)), kMumble);
  // Messages are taken out of the file as they are read, so a later round cannot answer them
  // again.
  EXPECT_EQ(f.msg_file(4), "");
}

// The node person reads the asker's login_name under the screen lock, while
// the monitor changes it under the lock: a thread keeps changing it beside
// the answers (the thread sanitizer run sees a read without the lock), and
// every answer names one whole name.
TEST(NodePerson, ReadsTheLoginNameUnderTheLockWhileTheMonitorChangesIt) {
  Fixture f;
  // The second name is too long for the string's inner buffer, so changing between the two also
  // touches heap memory, where a read without the lock could meet a half-changed name.
  const std::string names[2] = {"ANNA", "BERTRAM WITH A NAME TOO LONG FOR ANY SHORT STRING"};
  f.seat(2, names[0]);
  // Atomic because both threads use it without the lock; a plain bool would itself be a data race.
  std::atomic<bool> done{false};
  std::thread monitor([&] {
    for (int i = 0; !done.load(); ++i) {
      // Taken anew for each change, so the answering thread can get the lock in between.
      std::lock_guard<platform::ScreenLock> hold(f.sys.screen_lock);
      f.sys.nodes[2].login_name = names[i % 2];
    }
  });
  constexpr int kAnswers = 20;
  for (int k = 0; k < kAnswers; ++k) {
    // tipson suits this because it logs one line with the name each time, even for a caller who is
    // not listed; a repeated tipsoff would log nothing.
    answer_node_message(f.sys, no_tips_list_path(f.sys.config), NodeMessage{2, 16, "tipson", "X"});
  }
  done = true;
  // Joined before the first assertion that can leave the test: destroying a thread that is still
  // joinable ends the whole program.
  monitor.join();
  const std::vector<std::string> log = f.log_texts();
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kAnswers));
  for (const std::string& line : log) {
    EXPECT_TRUE(line == "(user) " + names[0] + ": tip sending turned on." ||
                line == "(user) " + names[1] + ": tip sending turned on.")
        << line;
  }
}

TEST(ListFile, ContainsMatchesSubstringsOfPiecesOf79) {
  // Lines are searched in pieces of 79 characters. Here the first piece is all x, and the second
  // holds the other 6 and "Ann", so the name is found.
  const std::string long_line = std::string(85, 'x') + "Ann\r\n";
  // The first piece takes 77 x and "An", the second starts with "n", so neither holds the whole
  // name and the answer is 0.
  const std::string split_line = std::string(77, 'x') + "Ann\r\n";  // "An" | "n"
  struct Case {
    const char* what;
    std::optional<std::string> file;
    std::string name;
    int found;
  };
  // The name is escaped before the search, so "Bob\r" is looked for as "Bob", 0x10, "M" and does
  // not match the line end of "Bob\r\n". The empty name is found as soon as the file has any piece
  // to search, so a caller without a name has to be turned away before the list is asked.
  const Case cases[] = {
      {"no file", std::nullopt, "Ann", 0},
      {"an empty file", "", "", 0},
      {"the empty name", "Bob\r\n", "", 1},
      {"inside a line", "Joanna Smith\r\n", "anna", 1},
      {"case counts", "Joanna Smith\r\n", "Ann", 0},
      {"part of a line", "Joanna Smith\r\n", "anna S", 1},
      {"a later line", "Bob\r\nMary\r\n", "Mary", 1},
      {"a last line without line end", "Bob\r\nMary", "Mary", 1},
      {"the line end is part of a piece", "Bob\r\nMary\r\n", "Mary\n", 0},
      {"a name's line feed as the list writes it", "Bob\r\nMary\x10J\r\n", "Mary\n", 1},
      {"a name's carriage return as the list writes it", "Bob\x10M\r\n", "Bob\r", 1},
      {"a carriage return where the list has none", "Bob\r\n", "Bob\r", 0},
      {"in the second piece of a long line", long_line, "Ann", 1},
      {"across two pieces", split_line, "Ann", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    const std::string list = no_tips_list_path(f.sys.config);
    if (c.file) testutil::write_file(list, *c.file);
    EXPECT_EQ(list_file_contains(list, c.name), c.found);
  }
}

TEST(ListFile, RemoveNeverWritesThroughALinkUnderTheTemporaryName) {
  Fixture f;
  const std::string list = no_tips_list_path(f.sys.config);
  testutil::write_file(list, "Ann\r\nBob\r\n");
  const std::string victim = f.tmp.dir() + "victim";
  testutil::write_file(victim, "keep me");
  // Opening the temporary name for writing in the plain way would follow this link and empty the
  // victim. The removal must still succeed, with the link gone afterwards.
  ASSERT_EQ(symlink(victim.c_str(), (f.tmp.dir() + "tarnrfl.tmp").c_str()), 0);
  list_file_remove(list, "Ann");
  EXPECT_EQ(testutil::read_file(list), "Bob\r\n");
  EXPECT_EQ(testutil::read_file(victim), "keep me");
  EXPECT_FALSE(f.exists(f.tmp.dir() + "tarnrfl.tmp"));
}

// The new list takes the old one's permission bits, owner and group, not
// those a new file of the process would get.
TEST(ListFile, RemoveKeepsTheListsModeAndOwner) {
  // Giving a file to another user takes root, so other users test with their own ids, for which
  // chown succeeds.
  const bool root = geteuid() == 0;
  struct Case {
    mode_t mode;
    uid_t uid;  // as root: owners that a new file would not get
    gid_t gid;
  };
  const Case cases[] = {
      {0660, root ? 4242u : geteuid(), root ? 4343u : getegid()},
      {0600, root ? 1u : geteuid(), root ? 2u : getegid()},
      {0604, geteuid(), getegid()},
  };
  for (const Case& c : cases) {
    // Octal, so that a failing case shows as 660 and not as 432.
    SCOPED_TRACE(testing::Message() << std::oct << c.mode);
    Fixture f;
    const std::string list = no_tips_list_path(f.sys.config);
    testutil::write_file(list, "Ann\r\nBob\r\n");
    // Set explicitly because the umask may take bits away from the mode a file is created with.
    ASSERT_EQ(chmod(list.c_str(), c.mode), 0);
    ASSERT_EQ(chown(list.c_str(), c.uid, c.gid), 0);
    EXPECT_EQ(list_file_remove(list, "Ann"), kListRemoved);
    EXPECT_EQ(testutil::read_file(list), "Bob\r\n");
    struct stat st {};
    ASSERT_EQ(lstat(list.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permission bits,
    // with setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
  }
}

TEST(ListFile, RemoveFromAMissingListCreatesNothing) {
  Fixture f;
  const std::string list = no_tips_list_path(f.sys.config);
  // With no list there is nothing to copy, so neither an empty list nor a temporary file may
  // appear.
  list_file_remove(list, "Ann");
  EXPECT_FALSE(f.exists(list));
  EXPECT_FALSE(f.exists(f.tmp.dir() + "tarnrfl.tmp"));
}

// An add that meets a full disk (a file-size limit in a child stands in for
// it): the name goes in whole, line end and all, or the list is left as it
// was; never part of a name at its end.
TEST(ListFile, AddIsAllOrNothingOnAFullDisk) {
  struct Case {
    const char* what;
    std::uint64_t limit;  // bytes the list may grow to
    ListResult result;
    std::string after;
  };
  const std::string before = "Ann\r\nBob\r\n";  // 10 bytes
  // The new line takes 11 bytes for the name and 2 for its end, so 10 + 13 = 23 is the smallest
  // limit that lets it in. At 21 the name fits but not its line end, and at 14 just "CARL" would;
  // a write may store such a part before it fails, so the list has to be back at its 10 bytes
  // afterwards.
  const Case cases[] = {
      {"room for all", 100, kListAdded, before + "CARL CALLER\r\n"},
      {"room for the line exactly", 23, kListAdded, before + "CARL CALLER\r\n"},
      {"room for the name without its line end", 21, kListNotWritten, before},
      {"room for part of the name", 14, kListNotWritten, before},
      {"no room at all", 10, kListNotWritten, before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    const std::string list = no_tips_list_path(f.sys.config);
    testutil::write_file(list, before);
    // The list is filled before the limit applies, and the limit covers this call alone. The
    // result comes back as an int, hence the casts on both sides.
    EXPECT_EQ(testutil::with_file_size_limit(c.limit, [&] { return static_cast<int>(list_file_add(list, "CARL CALLER")); }),
              static_cast<int>(c.result));
    EXPECT_EQ(testutil::read_file(list), c.after);
  }
}

}  // namespace
}  // namespace tarn
