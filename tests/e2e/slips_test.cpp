// A sysop's slips against the stand-in BBS: Esc backing out of prompts, keys
// typed past a full prompt, Esc and q at --more-- of the pager and of the
// help screen, a start that cannot run, and the main screen going on beneath
// an open prompt.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bbs_tree.h"
#include "tmux_driver.h"
#include "texts.h"

namespace e2e {
namespace {

// A stand-in tree of three nodes, none running, scans every 200 ms, no node
// person; node processes started meanwhile end with it.
class SlipTree {
 public:
  SlipTree() {
    top_ = tmp_.dir() + "tree/";
    EXPECT_EQ(run(sim("init " + quote(top_) + " --nodes 3 --users 40 --seed 7")), 0);
    set_setting(top_, 4, "200");
    set_setting(top_, 10, "-1");
  }
  ~SlipTree() { end_node_processes(top_); }
  SlipTree(const SlipTree&) = delete;
  SlipTree& operator=(const SlipTree&) = delete;

  const std::string& top() const { return top_; }
  std::string sim(const std::string& args) const { return quote(bbs_sim_binary()) + " " + args; }
  std::string log() const { return testutil::read_file(top_ + "tarn.log"); }

 private:
  testutil::TempDir tmp_;
  std::string top_;
};

// Esc in each prompt closes it and does nothing: no start, no message, no
// screen, and the console goes on. A full user-number prompt takes five
// digits and no more, and the keys after them are no commands.
TEST(Slips, EscBacksOutAndAFullPromptTakesNoMore) {
  SlipTree tree;
  Tmux t(tree.top());
  // A start that cannot run would show its failure: a stray e shows.
  start_tarn(t, tree.top(), "COMSPEC=/nonexistent/sh");
  struct Case {
    const char* key;
    const char* prompt;  // in its window
  };
  const Case cases[] = {
      {"E", "Execute command string for node"}, {"S", "Which node should the message be sent to"},
      {"N", "Last callers of node number"},     {"L", "BBBS log file for node number"},
      {"b", "Show bulletin number"},            {"p", "Name of the user"},
      {"#", "Number of the user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    t.literal(c.key);
    ASSERT_TRUE(t.wait_for_text(c.prompt)) << t.dump();
    t.literal("1");
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for([&] { return !t.screen_contains(c.prompt) && t.screen_contains(kTitle); })) << t.dump();
  }
  // Past five digits: neither more digits nor commands.
  t.literal("#");
  ASSERT_TRUE(t.wait_for_text("Number of the user")) << t.dump();
  t.literal("123456789es");
  ASSERT_TRUE(t.wait_for_text("12345")) << t.dump();
  t.keys("BSpace");
  t.literal("7");
  ASSERT_TRUE(t.wait_for_text("12347")) << t.dump();
  EXPECT_FALSE(t.screen_contains("123456")) << t.dump();
  t.keys("Enter");
  ASSERT_TRUE(t.wait_for([&] { return !t.screen_contains("Number of the user"); })) << t.dump();
  // Now e itself: its failure is the first and only one.
  t.literal("e");
  ASSERT_TRUE(t.wait_for_text("could not be started")) << t.dump();
  t.literal(" ");
  ASSERT_TRUE(t.wait_for([&] { return !t.screen_contains("could not be started"); })) << t.dump();
  EXPECT_EQ(count_of(tree.log(), "could not be started"), 1u) << tree.log();
  EXPECT_EQ(count_of(tree.log(), "started."), 1u) << tree.log();  // "Tarn/2 started."
  EXPECT_FALSE(t.screen_contains("status=")) << t.dump();
  t.keys("Escape");
  EXPECT_TRUE(t.wait_for_text("status=0")) << t.dump();
}

// A start through an interpreter that does not exist is told as a failure,
// in a window and in the log; with a real one the start is logged.
TEST(Slips, StartThatCannotRunIsToldAsAFailure) {
  SlipTree tree;
  Tmux t(tree.top());
  start_tarn(t, tree.top(), "COMSPEC=/nonexistent/sh");
  t.literal("e");
  const std::string line = "Node 1 could not be started: /nonexistent/sh: No such file or directory.";
  ASSERT_TRUE(t.wait_for_text("Node 1 could not be started: /nonexistent/sh: No such file or")) << t.dump();
  EXPECT_NE(tree.log().find(line), std::string::npos) << tree.log();
  EXPECT_EQ(tree.log().find("Node 1 started."), std::string::npos) << tree.log();
  t.literal(" ");
  ASSERT_TRUE(t.wait_for([&] { return !t.screen_contains("could not be started"); })) << t.dump();
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for_text("status=0")) << t.dump();

  start_tarn(t, tree.top());
  t.literal("e");
  EXPECT_TRUE(t.wait_for([&] { return tree.log().find("Node 1 started.") != std::string::npos; })) << tree.log();
  EXPECT_TRUE(t.wait_for([&] { return t.row(4).size() > 75 && t.row(4)[75] == 'R'; })) << t.dump();
  t.keys("Escape");
  EXPECT_TRUE(t.wait_for_text("status=0")) << t.dump();
}

// Esc, q and Q at --more-- stop the bulletin as n does, and the console
// goes on: the next Esc is the one that ends it.
TEST(Slips, EscAndQStopThePager) {
  SlipTree tree;
  std::string bulletin;
  for (int i = 1; i <= 60; ++i) bulletin += "bulletin line " + std::to_string(i) + "\r\n";
  testutil::write_file(tree.top() + "bbs/bull/bull1", bulletin);
  Tmux t(tree.top());
  start_tarn(t, tree.top());
  for (const char* key : {"Escape", "q", "Q"}) {
    SCOPED_TRACE(key);
    t.literal("b1");
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for_text(testtext::kMore)) << t.dump();
    EXPECT_TRUE(t.screen_contains("bulletin line 1")) << t.dump();
    t.keys(key);
    ASSERT_TRUE(t.wait_for([&] { return !t.screen_contains("bulletin line") && t.screen_contains(kTitle); }))
        << t.dump();
    EXPECT_FALSE(t.screen_contains("press any key")) << t.dump();
  }
  EXPECT_FALSE(t.screen_contains("status=")) << t.dump();
  t.keys("Escape");
  EXPECT_TRUE(t.wait_for_text("status=0")) << t.dump();
}

// Esc at the help screen's --more-- skips the rest of the help to the exit
// line; the next Esc returns to the main screen, and only a third one ends
// the console.
TEST(Slips, EscAtAScreensMoreGoesToItsExitLine) {
  SlipTree tree;
  Tmux t(tree.top());
  start_tarn(t, tree.top());
  t.literal("h");
  ASSERT_TRUE(t.wait_for([&] { return t.row(24) == "--more--"; })) << t.dump();
  EXPECT_TRUE(t.screen_contains("view BBBS log file")) << t.dump();
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for_text("press any key to exit")) << t.dump();
  EXPECT_FALSE(t.screen_contains("view last callers list")) << t.dump();
  EXPECT_FALSE(t.screen_contains("--more--")) << t.dump();
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for([&] {
    return !t.screen_contains("press any key") && t.row(24).rfind("today/yesterday", 0) == 0;
  })) << t.dump();
  EXPECT_FALSE(t.screen_contains("status=")) << t.dump();
  t.keys("Escape");
  EXPECT_TRUE(t.wait_for_text("status=0")) << t.dump();
}

// While a prompt waits, a node that comes up shows R in its row and the
// clock goes on; the prompt stays on top with what was typed.
TEST(Slips, MainScreenStaysLiveBeneathAPrompt) {
  SlipTree tree;
  Tmux t(tree.top());
  start_tarn(t, tree.top());
  ASSERT_TRUE(t.wait_for([&] { return t.row(24).rfind("today/yesterday", 0) == 0; })) << t.dump();
  t.literal("E");
  ASSERT_TRUE(t.wait_for_text("Execute command string for node...?")) << t.dump();
  t.literal("2");
  ASSERT_TRUE(t.wait_for_text("Execute command string for node...? 2")) << t.dump();
  const std::string clock = t.row(24);
  EXPECT_TRUE(t.wait_for([&] { return t.row(24) != clock; })) << "the clock stood still under the prompt\n" << t.dump();
  ASSERT_EQ(run(tree.sim("node " + quote(tree.top()) + " 1 </dev/null >/dev/null 2>&1 &")), 0);
  EXPECT_TRUE(t.wait_for([&] { return t.row(4).size() > 75 && t.row(4)[75] == 'R'; }))
      << "node 1 did not show as running under the prompt\n" << t.dump();
  EXPECT_TRUE(t.screen_contains("Execute command string for node...? 2")) << t.dump();
  t.keys("Escape");
  ASSERT_TRUE(t.wait_for([&] { return !t.screen_contains("Execute command string"); })) << t.dump();
  EXPECT_EQ(tree.log().find("Node 2 started."), std::string::npos) << tree.log();
  t.keys("Escape");
  EXPECT_TRUE(t.wait_for_text("status=0")) << t.dump();
}

// Without tarnext.cfg or without one node's BBS file a start fails, and
// --check says so (and why) instead of promising a start.
TEST(Slips, CheckTellsOfAMissingStartFileOrNodeFile) {
  struct Case {
    const char* missing;
    std::string told;
  };
  const Case cases[] = {
      {"tarnext.cfg", "\nERROR: tarnext.cfg not found! It must either be in the current directory or in a directory "
                      "pointed by the PATH environment variable.\n"},
      {"bbs/bbbscfg4.002", "bbs/bbbscfg4.002 not found! Check that your tarn.cfg is up-to-date!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    SlipTree tree;
    ASSERT_TRUE(std::filesystem::remove(tree.top() + c.missing)) << "the tree has no " << c.missing;
    std::string out;
    EXPECT_NE(run("cd " + quote(tree.top()) + " && " + quote(tarn_binary()) + " --check", &out), 0) << out;
    EXPECT_NE(out.find(c.told), std::string::npos) << out;
    EXPECT_NE(out.find("\nA start would fail.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("A start would succeed"), std::string::npos) << out;
  }
}

// A word where a number belongs, or a number with a separator, stops the
// console's start before it takes the terminal: status 1 and, on standard
// error, each such line with what it holds and what it would mean.
TEST(Slips, StartRefusesAWordOrASeparatedNumber) {
  SlipTree tree;
  set_setting(tree.top(), 6, "1,000");
  set_setting(tree.top(), 11, "two minutes");
  // The lines of the file, comments counted.
  const std::vector<std::string> lines = testutil::split(testutil::read_file(tree.top() + "tarn.cfg"), '\n');
  const auto line_of = [&](const std::string& value) {
    const auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l == value + "\r"; });
    return at == lines.end() ? std::string("(none)") : std::to_string(at - lines.begin() + 1);
  };
  std::string err;
  EXPECT_EQ(run("cd " + quote(tree.top()) + " && " + quote(tarn_binary()) + " 2>&1 >/dev/null </dev/null", &err), 1)
      << err;
  EXPECT_EQ(err, "\nERROR: tarn.cfg line " + line_of("1,000") +
                     ", lc_entries, holds \"1,000\": a \",\" between digits. Read as 1, it would mean only the last "
                     "call kept in tarnlcu.dat.\n"
                     "ERROR: tarn.cfg line " + line_of("two minutes") +
                     ", tip_interval, holds \"two minutes\": text but no digits. Read as 0, it would mean a tip every "
                     "10 seconds.\n"
                     "Write a whole number, alone or followed by a blank and a comment.\n\n");
}

// tarn --check names a number line with more than its number, and the start
// commands that cannot work: the shell's parameters, the line that works,
// and an interpreter that does not exist.
TEST(Slips, CheckNamesTyposAndStartsThatCannotWork) {
  SlipTree tree;
  set_setting(tree.top(), 6, "200 calls");
  replace_setting_in(tree.top() + "tarnext.cfg", 1, "+/opt/bbs/bbbs node 1");
  const std::string indent(22, ' ');
  std::string out;
  ASSERT_EQ(run("cd " + quote(tree.top()) + " && " + quote(tarn_binary()) + " --check", &out), 0) << out;
  EXPECT_NE(out.find("  lc_entries      200\n" + std::string(25, ' ') + "lc_entries: read as 200; 'calls' ignored\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  node  1  restart    /opt/bbs/bbbs node 1\n" + indent + "the shell receives: node 1\n" + indent +
                     "so it runs a script called node; the line that works:\n" + indent +
                     "+sh -c \"exec /opt/bbs/bbbs node 1\"\n  node  2"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nA start would succeed, but the start command of node 1 cannot work (see above).\n"),
            std::string::npos)
      << out;

  ASSERT_EQ(run("cd " + quote(tree.top()) + " && COMSPEC=/nonexistent/sh " + quote(tarn_binary()) + " --check", &out), 0)
      << out;
  EXPECT_NE(out.find("(interpreter /nonexistent/sh):\n  the interpreter /nonexistent/sh does not exist: no node can be "
                     "started\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\nA start would succeed, but the start commands of nodes 1 and 2 cannot work (see above).\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace e2e
