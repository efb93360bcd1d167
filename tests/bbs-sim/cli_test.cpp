// The command line: help for each command, and one line on standard error
// with a non-zero status for every wrong use.
#include <gtest/gtest.h>

#include "sim_util.h"

using namespace simtest;

namespace {

// Every command with every option it takes, in the overview and in its own
// help alike.
TEST(Cli, HelpForEachCommand) {
  // A changed synopsis must be updated here too: the same string is looked up in the general help
  // and in the command's own help.
  const std::pair<const char*, const char*> synopses[] = {
      {"init", "init DIR [--nodes N] [--users N] [--seed S]"},
      {"run", "run DIR [--seed S] [--pace SECONDS] [--ticks N]"},
      {"node", "node DIR N [--crash-after SECONDS]"},
      {"login", "login DIR N NAME [--speed S] [--activity A] [--nick NICK] [--mark]"},
      {"logout", "logout DIR N [--grow]"},
      {"send", "send DIR FROM TO TEXT [--sender NAME]"},
      {"inbox", "inbox DIR N"},
      {"crash", "crash DIR N"},
  };
  Result overview = sim({"--help"});
  EXPECT_EQ(overview.status, 0);
  for (const auto& [cmd, synopsis] : synopses) {
    // The surrounding line feeds and the two-space indent make this a whole-line match, so an
    // option added at the end of a synopsis fails the test.
    EXPECT_NE(overview.out.find("\n  " + std::string(synopsis) + "\n"), std::string::npos) << overview.out;
    Result r = sim({cmd, "--help"});
    EXPECT_EQ(r.status, 0) << cmd;
    // rfind with position 0 can match only at the start, so the usage line has to be the first
    // output.
    EXPECT_EQ(r.out.rfind("Usage: bbs-sim " + std::string(synopsis) + "\n", 0), 0u) << r.out;
  }
}

TEST(Cli, ErrorsAreOneLineAndNonZero) {
  TempDir tmp;
  const std::string tree = tmp.dir() + "tree/";
  ASSERT_EQ(sim({"init", tree, "--nodes", "3", "--users", "10"}).status, 0);
  const std::string broken = tmp.dir() + "broken/";
  ASSERT_EQ(sim({"init", broken, "--nodes", "3", "--users", "10"}).status, 0);
  // Without the node status file the tree still has its directories, which lets the last case get
  // past the tree check and fail on bbbsnode.
  fs::remove(broken + "bbs/node/bbbsnode");

  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;  // part of the message
  };
  // Status 2 goes with a command line that is wrong in itself, status 1 with one that reads well
  // but cannot be carried out. With three nodes, node 9 gives 1, while 0 and 44 are refused as
  // node numbers and give 2.
  const Case cases[] = {
      {{}, 2, "no command"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"run", tmp.dir() + "missing"}, 1, "no such directory"},
      {{"login", tmp.dir(), "1", "X"}, 1, "no BBS tree"},
      {{"login", tree, "4", "ANNA"}, 1, "out of range 1..3"},
      {{"logout", tree, "0"}, 2, "node number"},
      {{"crash", tree, "44"}, 2, "node number"},
      {{"node", tree, "9"}, 1, "out of range"},
      {{"send", tree, "1", "4", "hi"}, 1, "out of range"},
      {{"send", tree, "70000", "2", "hi"}, 2, "FROM"},
      {{"send", tree, "1", "2", std::string(300, 'x')}, 1, "longer than 255"},
      {{"login", tree, "1", "ANNA", "--speed", "fast"}, 2, "--speed"},
      {{"login", tree, "1", "ANNA", "--colour", "red"}, 2, "unknown option"},
      {{"login", tree, "1"}, 2, "expects DIR N NAME"},
      {{"login", tree, "1", std::string(40, 'A')}, 1, "longer than 33"},
      {{"run", tree, "--pace", "0"}, 2, "--pace"},
      {{"init", tmp.dir() + "new", "--nodes", "44"}, 2, "--nodes"},
      {{"init", tree}, 1, "not empty"},
      {{"login", broken, "1", "ANNA"}, 1, "bbbsnode"},
  };
  for (const Case& c : cases) {
    std::string cmd;
    // Arguments are cut to 20 characters so that the 300-character text does not flood a failure
    // message.
    for (const auto& a : c.args) cmd += a.substr(0, 20) + " ";
    Result r = sim(c.args);
    EXPECT_EQ(r.status, c.status) << cmd << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << cmd << r.err;
    EXPECT_EQ(r.err.rfind("bbs-sim", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << cmd << r.err;
  }
  // The refused --nodes 44 case must fail before its target directory is created.
  EXPECT_FALSE(fs::exists(tmp.dir() + "new"));
}

}  // namespace
