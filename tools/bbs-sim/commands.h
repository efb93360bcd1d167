// The stand-in's commands. Each throws SimError for a failure the user
// should read as one line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace bbssim {

struct InitOptions {
  std::string dir;
  int nodes = 8;
  int users = 500;
  std::uint32_t seed = 1;
};
void init_tree(const InitOptions& o);

struct NodeOptions {
  std::string dir;
  int node = 0;
  std::optional<double> crash_after;  // seconds
};
// Returns the exit status.
int node_process(const NodeOptions& o);

struct RunOptions {
  std::string dir;
  std::optional<std::uint32_t> seed;  // none: from the clock
  double pace = 1.0;                  // seconds per event
  long ticks = -1;                    // stop after this many events; -1: until a signal
};
int run_bbs(const RunOptions& o);

struct LoginOptions {
  std::string dir;
  int node = 0;
  std::string name;  // as given on the command line
  std::uint32_t speed = 28800;
  int activity = 1;
  std::optional<std::string> nick;
  bool mark = false;
};
void scripted_login(const LoginOptions& o);

struct LogoutOptions {
  std::string dir;
  int node = 0;
  bool grow = false;
};
void scripted_logout(const LogoutOptions& o);

struct SendOptions {
  std::string dir;
  int from = 0;
  int to = 0;  // kToOwnNode: the own node of tarn.cfg
  std::string text;
  std::optional<std::string> sender;
};
inline constexpr int kToOwnNode = -1;
void scripted_send(const SendOptions& o);

struct InboxOptions {
  std::string dir;
  int node = 0;
};
// The caller on node N reads and removes every message waiting there; one
// line each goes to standard output. Returns the number of messages.
int scripted_inbox(const InboxOptions& o);

struct CrashOptions {
  std::string dir;
  int node = 0;
};
void scripted_crash(const CrashOptions& o);

// Counters that `logout --grow` adds to the caller's user record.
struct GrowAmounts {
  static constexpr std::uint32_t kMsgsLeft = 2, kMsgsRead = 5, kMsgsGrabbed = 1;
  static constexpr std::uint32_t kUploads = 1, kDownloads = 2, kKbytesUp = 100, kKbytesDown = 250;
};

}  // namespace bbssim
