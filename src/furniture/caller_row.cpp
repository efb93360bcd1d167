/*
 * Builds the last-callers list as text: one string of heads, and for each call its coloured pieces
 * in column order. Padding alone lines the two up, so a width changed in one must be matched in
 * the other.
 */
#include "furniture/caller_row.h"

#include <ctime>

#include "console/colors.h"
#include "platform/format.h"
#include "platform/time.h"

namespace tarn {

std::string last_caller_heads() {
  return platform::format("\n%-5s%-15s%-14s%-6s%-7s%-4s%-4s%-4s%4s/%-4s%4s/%-4s\n\n", "Node", "Name", "City", "Login",
                          "Logout", "Mw", "Mr", "Md", "Fu", "kbu", "Fd", "kbd");
}

std::vector<LastCallerPiece> last_caller_row(const LastCallerRecord& r) {
  using platform::format;
  const std::string login = platform::format_local_time("%H:%M", static_cast<std::time_t>(r.login_time));
  const std::string logout = platform::format_local_time("%H:%M", static_cast<std::time_t>(r.logout_time));
  const std::uint8_t node = element_color(Element::CallerNode);
  const std::uint8_t name = element_color(Element::CallerName);
  const std::uint8_t city = element_color(Element::CallerCity);
  const std::uint8_t times = element_color(Element::CallerTime);
  const std::uint8_t messages = element_color(Element::CallerMessages);
  const std::uint8_t files = element_color(Element::CallerFiles);
  const std::uint8_t slash = element_color(Element::CallerSlash);
  // Node, name and city take 4 + 15 + 15 = 34 columns, as the heads' 5 + 15 + 14 do, so the times
  // start level. Texts are cut to their width, but numbers have only a minimum: 7 uploads and 52
  // kbytes_up print as " 007/0052", while a five-digit count pushes the rest of the row right.
  return {
      {node, format(" %-3d", r.node)},
      {name, format("%-15.15s", r.name.c_str())},
      {city, format("%-14.14s ", r.city.c_str())},
      {times, format("%-6.6s", login.c_str())},
      {times, format("%-7.7s", logout.c_str())},
      {messages, format("%-4d", r.msgs_left)},
      {messages, format("%-4d", static_cast<std::int32_t>(r.msgs_read))},
      {messages, format("%-4d", static_cast<std::int32_t>(r.msgs_grabbed))},
      {files, format(" %03d", r.uploads)},
      {slash, "/"},
      {files, format("%04d", static_cast<std::int32_t>(r.kbytes_up))},
      {files, format(" %03d", r.downloads)},
      {slash, "/"},
      {files, format("%04d", static_cast<std::int32_t>(r.kbytes_down))},
  };
}

}  // namespace tarn
