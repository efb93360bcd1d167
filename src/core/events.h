// What happens to the BBS and to the console, told to whoever listens: the
// alerts and syslog, the status files and the metrics. Reporting never
// blocks and never takes the screen lock, so it may be done from any thread,
// with or without that lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace tarn {

struct System;

enum class EventKind : std::uint8_t {
  // Node events (the activity log's lines about nodes).
  NodeRunning,     // run state changed to running
  NodeNotRunning,  // run state changed to not running
  NodeDown,        // found down; a restart is to follow
  NodeLeftDown,    // found down and left so: restart off, or its restart failed
  NodeRestarted,   // the restart delay elapsed and the start command was run
  NodeStarted,     // a start command runs
  StartFailed,     // a start command could not run, or ended at once
  // The console's own.
  LowSpace,        // free space below alert_free_mb (text: where)
  WriteFailed,     // tarnlcu.dat, the bulletin or the activity log (text: which and why)
  ConsoleStarted,
  ConsoleEnded,    // by a signal (text: which)
  // Counted only.
  CallRecorded,    // a call went into tarnlcu.dat
  MessageSent,     // a node message record was appended
  MessageTaken,    // a node message was taken from the own node's file
  ScanDone,        // a scan of the node status file ended
  FullScan,        // ... and it was a full one
  kCount
};

// The name of a kind as TARN_EVENT gives it ("node_down", ...).
const char* event_name(EventKind kind);

struct Event {
  EventKind kind = EventKind::ScanDone;
  int node = 0;      // 0: no node
  std::string text;  // code page 850, as the activity log has it
  std::time_t time = 0;
};

// Hands the event to sys.event_sink when one is set (the time is taken
// here, from sys.now).
void report_event(System& sys, EventKind kind, int node = 0, std::string text = {});

}  // namespace tarn

namespace tarn {

// A start of node `node` failed (`line` says how, as the log has it): the
// one call for every way a start can fail (exec's error, or a start command
// that ended at once). An alert, syslog's err, and a count in the metrics.
void report_start_failed(System& sys, int node, std::string line);

}  // namespace tarn
