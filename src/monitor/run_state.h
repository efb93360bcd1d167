// Node run state from the BBS run markers, the node start commands of
// tarnext.cfg, and starting a node through the command interpreter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/state.h"

namespace tarn {

// Longest start command kept; the rest of a longer line is dropped.
inline constexpr std::size_t kStartCommandWidth = 512;

// A process that started more than this long after its run marker was last
// changed cannot have written it.
inline constexpr double kMarkerSlackSeconds = 2.0;

// Finds tarnext.cfg like tarn.cfg (current directory, then PATH), sets the
// command interpreter (COMSPEC when set and not empty, else /bin/sh) and fills
// the start commands and restart flags. Under systemd, in a service of its
// own, it also finds systemd-run along PATH, so that each node starts in a
// scope of its own (scope_runner). False, with the message to print on
// standard output, when the file cannot be found or opened.
bool load_start_commands(System& sys, std::string& error_message);

// The node lines of a tarnext.cfg text (CR LF already translated): a '#'
// line is a comment; every other line is the next node's, its first character
// the restart flag ('+' allows restarts), the rest the command. An empty
// command becomes "-". Reading stops after the line of node `node_count`.
void parse_start_commands(System& sys, const std::string& text);

// The scope runner to use under systemd (see System::scope_runner), found
// by a trial scope that runs `true`: systemd-run for the system manager
// (which lets the service's user start tarn-node-* scopes through the
// package's polkit rule), else for the user's own manager (a lingering
// user has one at boot), else none. Each trial waits at most 5 s.
std::vector<std::string> choose_scope_runner(const std::string& systemd_run);

// Path of node n's run marker: node_dir + "bbbsrun." + n.
std::string run_marker_path(const System& sys, int node);

// The process ID in node n's run marker (its first 11 bytes as a decimal
// number, 0 without digits); false when the marker cannot be opened. Called
// with the screen lock held.
bool read_run_marker(System& sys, int node, std::int64_t& pid);

// The same, with the calendar time (seconds) of the marker's last change.
// A marker that is found ends the looks after a start (NodeStart).
bool read_run_marker(System& sys, int node, std::int64_t& pid, double& changed);

// True when process `pid` started more than kMarkerSlackSeconds after
// `changed`, the last change of the marker that names it: it is not the
// node that wrote the marker but a process that got the ID since. Start
// times count from the boot, whose calendar time moves when the clock is
// stepped, so the boot time is read afresh for each comparison; the
// earliest boot time read is used, so that a step forward does not make
// the nodes whose markers were written before it look newer. False when the
// start time cannot be read. Screen lock held.
bool started_after_marker(System& sys, std::int64_t pid, double changed);

// NotRunning when the marker cannot be opened; otherwise Running when the
// process named by the marker exists and did not start after the marker
// was written, Down when it does not (or when the marker names no process
// at all: no digits, zero or a negative number). Called with the screen
// lock held, as start_node and the monitor's scan hold it.
RunState probe_run_state(System& sys, int node);

// Where node n's standard output and error go, emptied at each start:
// tarnout.N beside tarn.cfg.
std::string node_output_path(const System& sys, int node);

// Starts node `node`'s command (keys e and E, and the restarts). Refuses a running node
// and a node without a command with a message window. True when the command
// runs (a failure to run it goes through node_start_failed). The monitor
// then hears within start_watch_ms whether it ended (hear_start_ends) and
// looks at the node again until its marker appears. Called with the screen
// lock held; takes no lock itself.
bool start_node(System& sys, int node);

// A failed start of node `node`: `line` is what happened ("Node N could not
// be started: ..." or "Node N's start command ended after S s with status
// X"), `output` the last lines of the node's output (control bytes as
// blanks; empty when the command never ran). The one place every failed
// start passes: it logs the line and queues it, with the output, for the
// operator. Screen lock held.
struct FailedStart {
  int node = 0;
  std::string line;
  std::string output;
};
void node_start_failed(System& sys, const FailedStart& failed);

// Takes the reports of the starts that may still end early: a command that
// ended within start_watch_ms of its start is a failed start. Screen lock
// held (the monitor's scan calls it).
void hear_start_ends(System& sys);

// True while node n is to be looked at every node_rate after a start: its
// report may still come, or its marker has not appeared and the restart
// rule's next step has not come. Screen lock held.
bool looking_after_start(const System& sys, int node);

// The last lines of a node's output, at most `max` bytes, for the
// operator's window: lines joined by " | ", control bytes as blanks,
// blank lines dropped.
std::string output_tail(std::string_view output, std::size_t max);

}  // namespace tarn
