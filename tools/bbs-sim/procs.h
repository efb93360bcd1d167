// Processes of the stand-in: the stop request from a signal, interruptible
// sleeps, starting and ending node processes.
#pragma once

#include <string>

namespace bbssim {

// SIGTERM, SIGINT and SIGHUP set the stop request.
void install_stop_handlers();
bool stop_requested();

// Sleeps up to `seconds`, in short steps, ending early on a stop request.
void sleep_unless_stopped(double seconds);

// A process that exists and has not ended (a zombie waiting for its parent
// has ended).
bool process_alive(long pid);

// Waits up to `seconds` for the process to end (as process_alive tells);
// true when it has. Reaps it when it is a child of this process.
bool wait_gone(long pid, double seconds);

// Starts `bbs-sim node DIR N` as a child of this process in a session of its
// own, standard input from /dev/null. Returns its process ID (-1 on failure).
long start_node_child(const std::string& exe, const std::string& dir, int node);

// Reaps every child that has ended; returns how many.
int reap_children();

// A process ID that names no process: that of a child which has already
// ended and been reaped.
long dead_pid();

// Path of the running executable.
std::string self_executable();

}  // namespace bbssim
