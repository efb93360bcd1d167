/*
 * Builds the text of the status and metrics files from snapshots already taken; it opens no file
 * and takes no lock. The JSON and HTML builders walk the same rows, and the full page embeds the
 * table that is also written alone. User text arrives in code page 850 and is converted to UTF-8
 * before it is escaped for its format. The metrics go out in the Prometheus text format.
 */
#include "outputs/status_files.h"

#include <cstdio>

#include "console/colors.h"
#include "console/cp850.h"
#include "platform/format.h"
#include "platform/time.h"

namespace tarn {
namespace {

// Without a default case a compiler can warn about a state that is not handled; a value outside
// the enumeration still reads as not running.
const char* state_text(RunState s) {
  switch (s) {
    case RunState::Running: return "running";
    case RunState::Down: return "down";
    case RunState::NotRunning: break;
  }
  return "not running";
}

// Local time with its numeric offset, written without a colon, as in +0100.
std::string iso_time(std::time_t t) { return platform::format_local_time("%Y-%m-%dT%H:%M:%S%z", t); }

// A JSON string of code page 850 text: UTF-8, with the quote, the
// backslash and every control character escaped.
std::string json_string(const std::string& cp850) {
  const std::string utf8 = console::cp850_to_utf8(cp850);
  std::string out = "\"";
  for (const char c : utf8) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
    // character; as unsigned it is copied unchanged.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7F) {
      out += platform::format("\\u%04x", b);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Text for HTML: UTF-8, with the characters that mean markup as entities.
std::string html_text(const std::string& cp850) {
  const std::string utf8 = console::cp850_to_utf8(cp850);
  std::string out;
  for (const char c : utf8) {
    // Each input byte is looked at once, so the ampersand of an entity just written is not escaped
    // again. Bytes of multibyte UTF-8 characters are all 0x80 or above and cannot match a case.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The background of an attribute is one of the eight base colours: its
// high bit is the blink bit.
std::string style_of(std::uint8_t attr) {
  // For 0x9E the text colour is 14 and the background 1: the high half is 9, and the mask 0x07
  // drops its blink bit.
  return platform::format("color:%s;background:%s", pc_colour(attr & 0x0F).css, pc_colour((attr >> 4) & 0x07).css);
}

// Speed 0 stands for a local caller. A speed of 100 reads "100M" when the mark is 1 and plain
// "100" with another mark.
std::string speed_text(const StatusRow& r) {
  if (r.speed == 0) return "Local";
  return std::to_string(r.speed) + (r.speed_mark == 1 ? "M" : "");
}

}  // namespace

// The JSON is put together by hand, so a string field that can hold arbitrary text must go through
// json_string. Without `names` the name key is left out of each node, not written as null, while
// the nick stays.
std::string status_json(const StatusSnapshot& s, bool names) {
  std::string out = platform::format("{\n  \"schema\": %d,\n  \"console\": \"Tarn/2\",\n  \"version\": \"%s\",\n",
                                     kStatusSchema, program_version);
  out += "  \"time\": \"" + iso_time(s.time) + "\",\n";
  out += platform::format("  \"unix_time\": %lld,\n", static_cast<long long>(s.time));
  out += "  \"nodes\": [";
  for (std::size_t i = 0; i < s.rows.size(); ++i) {
    const StatusRow& r = s.rows[i];
    // The comma goes before each row but the first, because JSON allows none after the last.
    out += i == 0 ? "\n" : ",\n";
    out += platform::format("    {\"node\": %d, \"state\": \"%s\", \"online\": %s, \"activity\": %s, "
                            "\"activity_code\": %d, \"speed\": %u, \"local\": %s, \"nick\": %s",
                            r.node, state_text(r.state), r.activity != 0 ? "true" : "false",
                            json_string(r.activity_text).c_str(), r.activity, r.speed,
                            r.speed == 0 ? "true" : "false", json_string(r.nick).c_str());
    if (names) out += ", \"name\": " + json_string(r.name);
    // A start time is given only for a node in use; otherwise the key stays, as null, so that
    // readers find it in each row.
    out += r.since != 0 && r.activity != 0 ? ", \"since\": \"" + iso_time(r.since) + "\"" : std::string(", \"since\": null");
    out += "}";
  }
  // With no rows the bracket closes at once, giving an empty array.
  out += s.rows.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

// The table alone, without head or style, so that it can be placed in another page. The name
// column is switched in the heading and in the rows alike; a change to one without the other
// shifts the cells against their headings.
std::string status_html_rows(const StatusSnapshot& s, bool names, int scheme) {
  std::string out = "<table class=\"tarn-nodes\">\n<tr class=\"head\"><th>Node</th>";
  if (names) out += "<th>Name</th>";
  out += "<th>Nick</th><th>Speed</th><th>Activity</th><th>Since</th><th>Run</th></tr>\n";
  for (const StatusRow& r : s.rows) {
    // The text goes in as it is: user text must pass through html_text first, while numbers and
    // fixed words need no escaping.
    auto cell = [&](Element e, const std::string& text) {
      return "<td style=\"" + style_of(element_color(scheme, e)) + "\">" + text + "</td>";
    };
    out += "<tr>";
    out += cell(Element::NodeNumber, std::to_string(r.node));
    if (names) out += cell(Element::NameNick, html_text(r.name));
    out += cell(Element::NameNick, html_text(r.nick));
    out += cell(r.speed == 0 ? Element::Local : Element::Speed, speed_text(r));
    out += cell(Element::Activity, html_text(r.activity_text));
    out += cell(Element::Activity,
                r.since != 0 && r.activity != 0 ? platform::format_local_time("%H:%M", r.since) : std::string());
    // A node that is neither running nor down gets an empty cell, which keeps the column count.
    const char* run = r.state == RunState::Running ? "R" : r.state == RunState::Down ? "D" : "";
    out += cell(Element::NodeNumber, run);
    out += "</tr>\n";
  }
  return out + "</table>\n";
}

std::string status_html(const StatusSnapshot& s, bool names, int scheme) {
  // The style rules find the table by the class names tarn-nodes and head that status_html_rows
  // writes; they must be renamed together.
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Who is on line</title>\n<style>\n"
      "body{background:#000;color:#aaa;font-family:monospace;margin:0.5em;font-size:16px}\n"
      "h1{font-size:1.2em;color:#ffff55;background:#aa5500;margin:0 0 0.5em 0;padding:0.2em}\n"
      ".wrap{overflow-x:auto}\n"
      "table.tarn-nodes{border-collapse:collapse;min-width:100%}\n"
      "table.tarn-nodes th{color:#00aaaa;text-align:left;padding:0.15em 0.5em;white-space:nowrap}\n"
      "table.tarn-nodes td{padding:0.15em 0.5em;white-space:nowrap}\n"
      "p{margin:0.5em 0}\n"
      // On a narrow screen (a phone) each node is a block of its own whose
      // cells wrap, instead of a table wider than the screen.
      "@media (max-width:600px){table.tarn-nodes tr.head{display:none}"
      "table.tarn-nodes,table.tarn-nodes tbody,table.tarn-nodes tr{display:block}"
      "table.tarn-nodes tr{padding:0.3em 0;border-bottom:1px solid #555}"
      "table.tarn-nodes td{display:inline-block;white-space:normal}}\n"
      "</style>\n</head>\n<body>\n";
  // In use means a nonzero activity, the same test that sets "online" in the JSON.
  int on = 0;
  for (const StatusRow& r : s.rows) on += r.activity != 0 ? 1 : 0;
  out += "<h1>Who is on line</h1>\n<div class=\"wrap\">\n" + status_html_rows(s, names, scheme) + "</div>\n";
  out += platform::format("<p>%d of %zu nodes in use at ", on, s.rows.size()) +
         platform::format_local_time("%Y-%m-%d %H:%M", s.time) + " (Tarn/2 " + program_version + ")</p>\n";
  return out + "</body>\n</html>\n";
}

std::string html_rows_path(const std::string& page) {
  const std::string ending = ".html";
  // The ending is compared with its case, and something must stand before it: "who.html" gives
  // "who-rows.html", while "who.htm" gives "who.htm-rows.html". The result is always longer than
  // the page's path, so the two files cannot be the same.
  if (page.size() > ending.size() && page.compare(page.size() - ending.size(), ending.size(), ending) == 0) {
    return page.substr(0, page.size() - ending.size()) + "-rows.html";
  }
  return page + "-rows.html";
}

std::string metrics_text(const MetricsSnapshot& m) {
  std::string out;
  // The HELP and TYPE lines come before a metric's samples, once for each name, so the per-node
  // loops below call this outside the loop.
  auto head = [&](const char* name, const char* type, const char* help) {
    out += platform::format("# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
  };
  head("tarn_nodes", "gauge", "Watched nodes by run state.");
  out += platform::format("tarn_nodes{state=\"down\"} %d\n", m.nodes_by_state[0]);
  out += platform::format("tarn_nodes{state=\"not_running\"} %d\n", m.nodes_by_state[1]);
  out += platform::format("tarn_nodes{state=\"running\"} %d\n", m.nodes_by_state[2]);
  head("tarn_callers_online", "gauge", "Callers on line.");
  out += platform::format("tarn_callers_online %d\n", m.callers);
  head("tarn_calls_recorded_total", "counter", "Calls recorded in tarnlcu.dat since the console started.");
  // The cast matches %llu on platforms where a 64-bit count is an unsigned long.
  out += platform::format("tarn_calls_recorded_total %llu\n", static_cast<unsigned long long>(m.calls_recorded));
  // A negative count means the database size is not known. The metric is then left out, heading
  // included, since a zero would read as an empty database.
  if (m.calls_in_database >= 0) {
    head("tarn_calls_in_database", "gauge", "Calls kept in tarnlcu.dat.");
    out += platform::format("tarn_calls_in_database %lld\n", static_cast<long long>(m.calls_in_database));
  }
  head("tarn_node_restarts_total", "counter", "Restarts of a node since the console started.");
  // Watched nodes with a count of 0 are written too, so a series exists before the first restart
  // and its first step can be seen.
  for (int n : m.nodes) {
    out += platform::format("tarn_node_restarts_total{node=\"%d\"} %llu\n", n,
                            static_cast<unsigned long long>(m.restarts[static_cast<std::size_t>(n)]));
  }
  head("tarn_node_failed_starts_total", "counter", "Starts of a node that failed since the console started.");
  for (int n : m.nodes) {
    out += platform::format("tarn_node_failed_starts_total{node=\"%d\"} %llu\n", n,
                            static_cast<unsigned long long>(m.failed_starts[static_cast<std::size_t>(n)]));
  }
  head("tarn_messages_sent_total", "counter", "Node message records sent since the console started.");
  out += platform::format("tarn_messages_sent_total %llu\n", static_cast<unsigned long long>(m.messages_sent));
  head("tarn_messages_taken_total", "counter", "Node messages taken from the own node since the console started.");
  out += platform::format("tarn_messages_taken_total %llu\n", static_cast<unsigned long long>(m.messages_taken));
  head("tarn_cpu_seconds_total", "counter", "CPU time the console has used, user and system.");
  out += platform::format("tarn_cpu_seconds_total %.3f\n", m.cpu_seconds);
  head("tarn_last_scan_age_seconds", "gauge", "Seconds since the last scan of the node status file.");
  // The age when the snapshot was taken: it keeps growing from file to file if scans stop.
  out += platform::format("tarn_last_scan_age_seconds %.3f\n", m.scan_age_seconds);
  return out;
}

}  // namespace tarn
