// The service as systemd runs it, without systemd: the installed unit's
// ExecStart line with the unit's environment, started from the root
// directory with no terminal and a clean environment, in a session of its
// own; the console in its detached tmux session, and the ways it ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bbs_tree.h"
#include "tmux_driver.h"

namespace e2e {
namespace {

// What systemd gives a system service that sets no PATH.
const std::string kServicePath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The [Service] section of a unit file: its settings in file order.
std::vector<std::pair<std::string, std::string>> service_settings(const std::string& unit) {
  std::vector<std::pair<std::string, std::string>> out;
  bool in = false;
  for (const std::string& line : testutil::split(unit, '\n')) {
    if (!line.empty() && line[0] == '[') {
      in = line == "[Service]";
      continue;
    }
    const std::size_t eq = line.find('=');
    if (in && eq != std::string::npos && line[0] != '#') out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

std::string setting(const std::vector<std::pair<std::string, std::string>>& s, const std::string& key) {
  for (const auto& [k, v] : s)
    if (k == key) return v;
  return {};
}

// ExecStart's words (blanks separate; the unit quotes nothing), each
// "${NAME}" replaced by NAME's value as systemd does.
std::vector<std::string> command_words(const std::string& line, const std::map<std::string, std::string>& env) {
  std::vector<std::string> words;
  for (std::string w : testutil::split(line, ' ')) {
    if (w.empty()) continue;
    if (w.size() > 3 && w.rfind("${", 0) == 0 && w.back() == '}') {
      auto it = env.find(w.substr(2, w.size() - 3));
      w = it == env.end() ? std::string() : it->second;
    }
    words.push_back(w);
  }
  return words;
}

class ServiceE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = tmp_.dir() + "tree";
    ASSERT_EQ(run(sim("init " + quote(top_) + " --nodes 3 --users 40 --seed 11")), 0);
    set_setting(top_, 4, "200");  // node_rate
    set_setting(top_, 11, "-1");  // tip_interval
    // The unit as cmake --install writes it, beside the console it runs.
    const std::string build = std::filesystem::path(tarn_binary()).parent_path().string();
    const std::string prefix = tmp_.dir() + "prefix";
    std::string out;
    ASSERT_EQ(run("cmake --install " + quote(build) + " --prefix " + quote(prefix) + " 2>&1", &out), 0) << out;
    unit_path_ = prefix + "/lib/systemd/system/tarn.service";
    unit_ = service_settings(testutil::read_file(unit_path_));
    ASSERT_FALSE(setting(unit_, "ExecStart").empty());
    // The test's own tmux server: TMUX_TMPDIR keeps it apart from any other.
    tmux_dir_ = tmp_.dir() + "tmux";
    std::filesystem::create_directories(tmux_dir_);
    socket_ = tmux_dir_ + "/tmux-" + std::to_string(getuid()) + "/default";
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    run(tmux() + " kill-server >/dev/null 2>&1");
    end_node_processes(top_);
  }

  std::string sim(const std::string& args) { return quote(bbs_sim_binary()) + " " + args; }
  std::string tmux() const { return "tmux -S " + quote(socket_); }
  std::string journal() const { return testutil::read_file(tmp_.dir() + "journal"); }
  std::string own_record() const {
    return testutil::read_file(top_ + "/bbs/node/bbbsnode").substr((kOwnNode - 1) * kNodeRec, kNodeRec);
  }
  bool session_exists() { return run(tmux() + " has-session -t =tarn 2>/dev/null") == 0; }
  std::string pane() {
    std::string out;
    run(tmux() + " capture-pane -p -t =tarn: 2>/dev/null", &out);
    return out;
  }
  bool wait_for(const std::function<bool()>& pred, double seconds = 15.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
  }
  bool pane_shows(const std::string& text) {
    return wait_for([&] { return pane().find(text) != std::string::npos; });
  }
  bool node_runs(int n) {
    const long pid = std::atol(testutil::read_file(top_ + "/bbs/node/bbbsrun." + std::to_string(n)).c_str());
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
  }

  // Starts ExecStart as systemd would: the unit's Environment= with TARN_DIR
  // set to the tree (what the sysop's override gives), the user's HOME,
  // USER and LOGNAME, the root directory, standard input from /dev/null and
  // the output into the journal, a session of its own.
  void start() {
    std::map<std::string, std::string> env;
    for (const auto& [k, v] : unit_)
      if (k == "Environment") env[v.substr(0, v.find('='))] = v.substr(v.find('=') + 1);
    ASSERT_EQ(env.count("TARN_DIR"), 1u) << "the unit names no TARN_DIR";
    env["TARN_DIR"] = top_;
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    env["USER"] = env["LOGNAME"] = pw->pw_name;
    env["HOME"] = tmp_.dir();
    env["PATH"] = kServicePath;
    env["TMUX_TMPDIR"] = tmux_dir_;
    std::vector<std::string> words = command_words(setting(unit_, "ExecStart"), env);
    ASSERT_FALSE(words.empty());
    std::vector<std::string> vars;
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string journal_path = tmp_.dir() + "journal";
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      setsid();
      int in = open("/dev/null", O_RDONLY);
      int out = open(journal_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || chdir("/") != 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  // The exit status of the unit's process once it has ended, -1 when it
  // has not within the deadline or did not exit normally.
  int wait_exit(double seconds = 15.0) {
    int status = 0;
    bool ended = wait_for([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
    if (!ended) return -1;
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testutil::TempDir tmp_;
  std::string top_;
  std::string unit_path_;
  std::vector<std::pair<std::string, std::string>> unit_;
  std::string tmux_dir_;
  std::string socket_;
  pid_t pid_ = 0;
};

// The settings a sysop relies on: restarts after a failure only, only the
// console stopped (not the nodes it started), a named user.
TEST_F(ServiceE2E, UnitRestartsOnFailureUnderANamedUser) {
  EXPECT_EQ(setting(unit_, "Restart"), "on-failure");
  EXPECT_EQ(setting(unit_, "KillMode"), "process");
  EXPECT_FALSE(setting(unit_, "User").empty());
  EXPECT_EQ(setting(unit_, "ExecStop"), "");  // a stop is the SIGTERM to the unit's process
}

// systemd's own reading of the unit finds nothing to say: no unknown key,
// no value it would ignore, a program that is there.
TEST_F(ServiceE2E, SystemdReadsTheUnitWithoutAWord) {
  if (run("command -v systemd-analyze >/dev/null") != 0) GTEST_SKIP() << "no systemd-analyze here";
  std::string out;
  EXPECT_EQ(run("systemd-analyze verify --man=no " + quote(unit_path_) + " 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "");
}

TEST_F(ServiceE2E, StopSignalEndsTheConsoleAndClearsThePresence) {
  start();
  ASSERT_TRUE(pane_shows(kTitle)) << pane() << journal();
  ASSERT_TRUE(wait_for([&] { return own_record()[3] == 1; })) << pane();
  const std::string name = ascii_user(top_);
  ASSERT_FALSE(name.empty());
  ASSERT_EQ(run(sim("login " + quote(top_) + " 1 " + quote(name))), 0);
  ASSERT_TRUE(pane_shows(name)) << pane();
  // A node the console starts outlives the stop.
  run(tmux() + " send-keys -t =tarn: e");
  ASSERT_TRUE(wait_for([&] { return node_runs(1); })) << pane();

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(wait_exit(), 0) << journal();
  const std::string rec = own_record();
  EXPECT_EQ(rec[3], 0);
  EXPECT_EQ(text_at(rec, 12, 12), "Tarn/2");
  EXPECT_TRUE(wait_for([&] { return !session_exists(); })) << pane();
  EXPECT_TRUE(node_runs(1));
  EXPECT_EQ(journal(), "");
}

// Esc at the console ends the service with status 0, which Restart=on-failure
// does not restart.
TEST_F(ServiceE2E, EscEndsTheServiceWithStatusZero) {
  start();
  ASSERT_TRUE(pane_shows(kTitle)) << pane() << journal();
  run(tmux() + " send-keys -t =tarn: Escape");
  EXPECT_EQ(wait_exit(), 0) << journal();
  EXPECT_NE(testutil::read_file(top_ + "/tarn.log").find("Tarn/2 quit."), std::string::npos);
  EXPECT_FALSE(session_exists());
}

// A start that fails ends the unit's process at once with status 1 (the
// unit restarts it) and the console's message in the journal; none waits in
// the session for a key that nobody at a service would press.
TEST_F(ServiceE2E, FailedStartEndsWithItsMessage) {
  const std::pair<const char*, const char*> cases[] = {
      {"tarn.cfg", "ERROR: tarn.cfg not found!"},
      {"bbs/bbbscfg4.002", "bbs/bbbscfg4.002 not found!"},
  };
  for (const auto& [file, message] : cases) {
    SCOPED_TRACE(file);
    const std::string path = top_ + "/" + file;
    const std::string kept = testutil::read_file(path);
    std::filesystem::remove(path);
    start();
    EXPECT_EQ(wait_exit(), 1) << pane();
    EXPECT_NE(journal().find(message), std::string::npos) << journal();
    EXPECT_FALSE(session_exists());
    testutil::write_file(path, kept);
  }
}

// A start refused over what the configuration holds, or over who could have
// written it, ends the same way: status 1 at once, and the console's reason
// in the journal, for the sysop who reads why the service stays down.
TEST_F(ServiceE2E, RefusedConfigurationEndsWithItsReason) {
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string message;
  };
  const std::string cfg = testutil::read_file(top_ + "/tarn.cfg");
  const Case cases[] = {
      {"a word for the tip interval", [&] { set_setting(top_, 11, "two minutes"); },
       "tip_interval, holds \"two minutes\": text but no digits. Read as 0, it would mean a tip every 10 seconds."},
      {"a tarnext.cfg anyone may write", [&] { ::chmod((top_ + "/tarnext.cfg").c_str(), 0666); },
       "ERROR: " + top_ + "/tarnext.cfg is not used: anyone may write it (mode 0666)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::write_file(top_ + "/tarn.cfg", cfg);
    ::chmod((top_ + "/tarnext.cfg").c_str(), 0644);
    c.change();
    start();
    EXPECT_EQ(wait_exit(), 1) << pane();
    EXPECT_NE(journal().find(c.message), std::string::npos) << journal();
    EXPECT_FALSE(session_exists());
  }
}

}  // namespace
}  // namespace e2e
