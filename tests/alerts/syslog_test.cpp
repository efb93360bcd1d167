// The alerts and node events reach syslog(3): the test binds a datagram
// socket where the system log's socket is looked for, /dev/log, in a mount
// namespace of its own (a child process made with unshare), and reads what
// arrives there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <functional>
#include <vector>

#include "alerts/alerts.h"
#include "system_fixture.h"
#include "test_util.h"

namespace tarn {
namespace {

// What a child in a private mount namespace sent to the socket at
// /dev/log: each datagram, until the child ends (deadline 10 s). Empty
// with `skip` set when the machine cannot give the child such a namespace.
std::vector<std::string> logged_by_child(const std::function<void()>& body, std::string& skip) {
  testutil::TempDir tmp;
  const std::string sock_path = tmp.file("log");
  const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock_path.c_str(), sizeof addr.sun_path - 1);
  if (sock < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    skip = std::string("no datagram socket: ") + std::strerror(errno);
    return {};
  }
  int ready[2];
  if (::pipe(ready) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    // The socket is put in /dev/log's place in this process's view only:
    // a tmpfs over /dev with an empty file to bind it onto.
    char status = 'n';
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") == 0) {
      const int fd = ::open("/dev/log", O_CREAT | O_WRONLY, 0600);
      if (fd >= 0) ::close(fd);
      if (::mount(sock_path.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) == 0) status = 'y';
    }
    if (::write(ready[1], &status, 1) != 1 || status != 'y') ::_exit(3);
    body();
    ::_exit(0);
  }
  ::close(ready[1]);
  char status = 'n';
  const bool told = ::read(ready[0], &status, 1) == 1;
  ::close(ready[0]);
  std::vector<std::string> got;
  if (!told || status != 'y') {
    ::waitpid(child, nullptr, 0);
    skip = "this machine gives no private mount namespace here (unshare -m needs root)";
    ::close(sock);
    return got;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, 20) == 1) {
      char buf[2048];
      const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
      if (n > 0) got.emplace_back(buf, static_cast<std::size_t>(n));
      continue;
    }
    // Nothing more queued: done once the child has ended.
    if (ended) break;
    int ws = 0;
    if (::waitpid(child, &ws, WNOHANG) == child) ended = true;
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ADD_FAILURE() << "the child did not end within 10 s";
  }
  ::close(sock);
  return got;
}

// "<PRI>" at the start of a datagram: facility daemon (3) * 8 + severity.
int priority_of(const std::string& datagram) {
  if (datagram.size() < 3 || datagram[0] != '<') return -1;
  return std::atoi(datagram.c_str() + 1);
}

TEST(Syslog, AlertsAndNodeEventsWithTheirPriorities) {
  std::string skip;
  const std::vector<std::string> got = logged_by_child(
      [] {
        SystemFixture f({.console = false, .hold_lock = false});
        f.sys.config.log_file = "-";
        f.sys.config.named.syslog = 1;
        Alerts a(f.sys);
        auto ev = [&](EventKind k, int node, const char* text) {
          Event e;
          e.kind = k;
          e.node = node;
          e.text = text;
          e.time = 1703441109;
          a.take(e);
        };
        ev(EventKind::NodeLeftDown, 2, "Node 2 is down; it is not restarted.");
        ev(EventKind::NodeRestarted, 3, "Node 3 is restarted.");
        ev(EventKind::NodeStarted, 3, "Node 3 started.");
        ev(EventKind::WriteFailed, 0, "the bulletin /x could not be written");
        ev(EventKind::ConsoleStarted, 0, "Tarn/2 started on /bbs/.");
        // Counted only: never in the log.
        ev(EventKind::CallRecorded, 1, "");
        a.step();
      },
      skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  struct Want {
    const char* text;
    int severity;
  };
  const Want want[] = {{"Node 2 is down; it is not restarted.", LOG_ERR},
                       {"Node 3 is restarted.", LOG_WARNING},
                       {"Node 3 started.", LOG_INFO},
                       {"the bulletin /x could not be written", LOG_ERR},
                       {"Tarn/2 started on /bbs/.", LOG_INFO}};
  ASSERT_EQ(got.size(), std::size(want));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i]);
    EXPECT_EQ(priority_of(got[i]), LOG_DAEMON + want[i].severity);
    EXPECT_NE(got[i].find("tarn["), std::string::npos);
    EXPECT_EQ(got[i].substr(got[i].size() - std::strlen(want[i].text)), want[i].text);
  }
}

}  // namespace
}  // namespace tarn
