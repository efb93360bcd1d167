// Who is on line, for the BBS's web page and for monitoring: the node table
// as JSON and as an HTML page (and its rows alone), and the console's
// figures in the Prometheus text format.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/state.h"

namespace tarn {

// The version of the JSON's layout, its "schema" field: a new field keeps
// it, a field removed or changed in meaning moves it on.
inline constexpr int kStatusSchema = 1;

// One node row as the status files show it, copied from the node table.
struct StatusRow {
  int node = 0;
  RunState state = RunState::NotRunning;
  std::uint8_t activity = 0;
  std::string activity_text;  // as the main screen names it
  std::uint32_t speed = 0;    // 0: a local call
  std::uint8_t speed_mark = 0;
  std::string name;  // code page 850, as the BBS keeps it
  std::string nick;
  std::time_t since = 0;  // when the console saw the caller log in; 0: nobody on
  bool operator==(const StatusRow&) const = default;
};

struct StatusSnapshot {
  std::time_t time = 0;
  std::vector<StatusRow> rows;  // nodes 1 .. node_count
};

// The texts of the two files (and the rows alone, for inclusion in a page
// of the BBS's own); `names`: false leaves the callers' names out.
std::string status_json(const StatusSnapshot& s, bool names);
std::string status_html(const StatusSnapshot& s, bool names, int color_scheme);
std::string status_html_rows(const StatusSnapshot& s, bool names, int color_scheme);
// Where the rows alone go: the page's name with "-rows" before ".html"
// (or after it when it has no such ending).
std::string html_rows_path(const std::string& page);

// What the metrics file tells.
struct MetricsSnapshot {
  std::array<int, 3> nodes_by_state{};  // down, not running, running
  int callers = 0;
  std::uint64_t calls_recorded = 0;     // since the console started
  std::int64_t calls_in_database = -1;  // -1: tarnlcu.dat could not be looked at
  std::vector<int> nodes;               // the watched nodes, for the per-node series
  std::array<std::uint64_t, kNodeSlots> restarts{};
  std::array<std::uint64_t, kNodeSlots> failed_starts{};
  std::uint64_t messages_sent = 0;
  std::uint64_t messages_taken = 0;
  double cpu_seconds = 0;
  double scan_age_seconds = 0;
};
std::string metrics_text(const MetricsSnapshot& m);

}  // namespace tarn
