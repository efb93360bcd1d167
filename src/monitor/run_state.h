// Node run state from the BBS run markers, the node start commands of
// tarnext.cfg, and starting a node through the command interpreter.
#pragma once

#include <cstdint>
#include <string>

#include "core/state.h"

namespace tarn {

// Longest start command kept; the rest of a longer line is dropped.
inline constexpr std::size_t kStartCommandWidth = 512;

// Finds tarnext.cfg like tarn.cfg (current directory, then PATH), sets the
// command interpreter (COMSPEC when set and not empty, else /bin/sh) and fills
// the start commands and restart flags. False, with the message to print on
// standard output, when the file cannot be found or opened.
bool load_start_commands(System& sys, std::string& error_message);

// The node lines of a tarnext.cfg text (CR LF already translated): a '#'
// line is a comment; every other line is the next node's, its first character
// the restart flag ('+' allows restarts), the rest the command. An empty
// command becomes "-". Reading stops after the line of node `node_count`.
void parse_start_commands(System& sys, const std::string& text);

// Path of node n's run marker: node_dir + "bbbsrun." + n.
std::string run_marker_path(const System& sys, int node);

// The process ID in node n's run marker (its first 11 bytes as a decimal
// number, 0 without digits); false when the marker cannot be opened. Called
// with the screen lock held.
bool read_run_marker(System& sys, int node, std::int64_t& pid);

// NotRunning when the marker cannot be opened; otherwise Running when the
// process named by the marker exists, Down when it does not (or when the
// marker names no process at all: no digits, zero or a negative number).
// Called with the screen lock held, as start_node and the monitor's scan
// hold it.
RunState probe_run_state(System& sys, int node);

// Starts a node's command: -1 asks for the node first. Refuses a running node
// and a node without a command with a message window. Called with the screen
// lock held; takes no lock itself.
void start_node(System& sys, int node);

}  // namespace tarn
