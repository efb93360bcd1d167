// Node processes and the running BBS: run markers, start commands, the run's
// start and stop, and repeatable seeded runs.
#include <gtest/gtest.h>

#include "sim_util.h"

using namespace simtest;

namespace {

class Processes : public ::testing::Test {
 protected:
  void make_tree(const std::string& sub, int nodes, const std::string& seed = "11") {
    top_ = tmp_.dir() + sub + "/";
    Result r = sim({"init", top_, "--nodes", std::to_string(nodes), "--users", "50", "--seed", seed});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  void TearDown() override {
    for (pid_t p : children_)
      if (::waitpid(p, nullptr, WNOHANG) == 0) {
        ::kill(p, SIGKILL);
        ::waitpid(p, nullptr, 0);
      }
    // Whatever a failed test left running in its tree.
    for (int n = 1; n <= 43; ++n) {
      long pid = marker(top_, n);
      if (pid > 0 && pid_exists(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
  pid_t child(pid_t p) {
    children_.push_back(p);
    return p;
  }

  TempDir tmp_;
  std::string top_;
  std::vector<pid_t> children_;
};

TEST_F(Processes, NodeWritesItsMarkerAndRemovesItOnSigterm) {
  make_tree("t", 3);
  pid_t p = child(spawn_sim({"node", top_, "2"}));
  ASSERT_TRUE(eventually([&] { return marker(top_, 2) == p; }));
  EXPECT_EQ(read_file(top_ + "bbs/node/bbbsrun.2"), std::to_string(p) + "\r\n");
  // A second process for the same node refuses and leaves the marker.
  Result second = sim({"node", top_, "2"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(marker(top_, 2), p);
  ::kill(p, SIGTERM);
  EXPECT_EQ(wait_child(p), 0);
  EXPECT_FALSE(fs::exists(top_ + "bbs/node/bbbsrun.2"));
}

TEST_F(Processes, CrashAfterLeavesTheMarker) {
  make_tree("t", 3);
  pid_t p = child(spawn_sim({"node", top_, "1", "--crash-after", "0.2"}));
  int status = wait_child(p);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1) << "it ends by itself";
  EXPECT_EQ(marker(top_, 1), p);
  EXPECT_FALSE(pid_exists(p));
}

// The start command runs as the console runs it: the interpreter with the
// line's words, the first in the program-name slot.
TEST_F(Processes, StartCommandOfTarnextRunsTheNodeEvenWithBlanksInThePath) {
  make_tree("with blank", 3);
  auto lines = settings_of(read_file(top_ + "tarnext.cfg"));
  ASSERT_EQ(lines.size(), 3u);
  ASSERT_EQ(lines[0][0], '+');
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, in_word = false;
  for (char c : lines[0].substr(1)) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (c == ' ' && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  ASSERT_EQ(words.size(), 3u);
  pid_t p = child(spawn("/bin/sh", words));
  ASSERT_TRUE(eventually([&] { return marker(top_, 1) == p; }));
  ::kill(p, SIGTERM);
  EXPECT_EQ(wait_child(p), 0);
  EXPECT_EQ(marker(top_, 1), -1);
}

TEST_F(Processes, RunStartsTheNodesAndStopsEveryNodeOfTheTree) {
  make_tree("t", 4);
  pid_t own_started = child(spawn_sim({"node", top_, "2"}));  // as if the console had started it
  ASSERT_TRUE(eventually([&] { return marker(top_, 2) == own_started; }));
  pid_t run = child(spawn_sim({"run", top_, "--seed", "1", "--pace", "0.05"}));
  ASSERT_TRUE(eventually([&] { return pid_exists(marker(top_, 1)) && pid_exists(marker(top_, 3)); }));
  long n1 = marker(top_, 1), n3 = marker(top_, 3);
  EXPECT_EQ(marker(top_, 2), own_started) << "a running node is not started again";
  EXPECT_EQ(marker(top_, 4), -1) << "the own node gets no process";
  EXPECT_TRUE(fs::exists(top_ + "bbs-sim.pid"));
  // A second run on the same tree refuses.
  EXPECT_EQ(sim({"run", top_, "--ticks", "1"}).status, 1);

  ::kill(run, SIGTERM);
  EXPECT_EQ(wait_child(run), 0);
  EXPECT_EQ(wait_child(own_started), 0);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(marker(top_, n), -1) << "node " << n;
  // The nodes were sent their end; they go once the system has delivered it.
  EXPECT_TRUE(eventually([&] { return process_ended(n1) && process_ended(n3); }));
  std::string nodes = read_file(top_ + "bbs/node/bbbsnode");
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(u8(nodes, static_cast<std::size_t>(n - 1) * kNodeRec + 3), 0u) << "node " << n;
  EXPECT_FALSE(fs::exists(top_ + "bbs-sim.pid"));
}

// The run's files without what depends on the clock: login times of the
// node records, last_on of the users, the time stamps of the log lines.
std::map<std::string, std::string> timeless(const std::string& top) {
  auto files = snapshot(top);
  std::map<std::string, std::string> out;
  for (auto& [name, bytes] : files) {
    if (name == "bbs/node/bbbsnode") {
      for (std::size_t r = 0; r + kNodeRec <= bytes.size(); r += kNodeRec) bytes.replace(r + 8, 2, 2, '\0');
    } else if (name == "bbs/data/bbbsuser.dat") {
      for (std::size_t r = 0; r + kUserRec <= bytes.size(); r += kUserRec) bytes.replace(r + 241, 4, 4, '\0');
    } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) {
      std::string t;
      for (const auto& l : lines_of(bytes)) t += l.substr(18) + "\n";
      bytes = t;
    } else if (name.rfind("bbs/node/bbbsrun.", 0) == 0) {
      bytes = "marker";  // process IDs differ; which nodes have one must not
    } else if (name.rfind("bbs/", 0) != 0 || name.rfind("bbs/bbbscfg4.", 0) == 0) {
      continue;  // configuration files name the tree
    }
    out[name] = bytes;
  }
  return out;
}

std::uint32_t today_calls(const std::string& top) {
  std::string s = read_file(top + "bbs/data/bbbsstat.dat");
  return u32(s, 440) + u32(s, 464);
}

std::uint32_t all_times_on(const std::string& top) {
  std::string f = read_file(top + "bbs/data/bbbsuser.dat");
  std::uint32_t sum = 0;
  for (std::size_t r = 0; r + kUserRec <= f.size(); r += kUserRec) sum += u32(f, r + 161);
  return sum;
}

int logout_lines(const std::string& top, int nodes) {
  int count = 0;
  for (int n = 1; n <= nodes; ++n)
    for (const auto& l : lines_of(read_file(top + "bbs/logs/node" + std::to_string(n) + ".log")))
      if (l.find(" Logout: ") != std::string::npos) ++count;
  return count;
}

TEST_F(Processes, SeededRunsAreRepeatable) {
  constexpr int kNodes = 5;
  std::vector<std::map<std::string, std::string>> results;
  for (const char* sub : {"a", "b"}) {
    make_tree(sub, kNodes);
    std::uint32_t calls0 = today_calls(top_), times0 = all_times_on(top_);
    int logouts0 = logout_lines(top_, kNodes);
    Result r = sim({"run", top_, "--seed", "5", "--pace", "0.005", "--ticks", "400"});
    ASSERT_EQ(r.status, 0) << r.err;
    results.push_back(timeless(top_));

    // Every finished call counted once in the statistics, the user file and
    // the node logs.
    int calls = logout_lines(top_, kNodes) - logouts0;
    EXPECT_GT(calls, 10);
    EXPECT_EQ(today_calls(top_) - calls0, static_cast<std::uint32_t>(calls));
    EXPECT_EQ(all_times_on(top_) - times0, static_cast<std::uint32_t>(calls));
    // Nobody is left on line, the own node was never used, and no node
    // process is left running.
    std::string nodes = read_file(top_ + "bbs/node/bbbsnode");
    for (int n = 1; n <= kNodes; ++n) EXPECT_EQ(u8(nodes, static_cast<std::size_t>(n - 1) * kNodeRec + 3), 0u);
    EXPECT_EQ(nodes.substr((kNodes - 1) * kNodeRec), std::string(kNodeRec, '\0'));
    for (int n = 1; n <= kNodes; ++n) {
      const long pid = marker(top_, n);
      EXPECT_TRUE(eventually([&] { return process_ended(pid); })) << "node " << n;
    }
    EXPECT_TRUE(fs::exists(top_ + "bbs/node/bbbsmsg." + std::to_string(kNodes))) << "messages to the own node";
  }
  ASSERT_EQ(results[0].size(), results[1].size());
  for (const auto& [name, bytes] : results[0]) EXPECT_TRUE(results[1][name] == bytes) << name << " differs";
}

}  // namespace
