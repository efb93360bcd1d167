/*
 * Lays out the last-callers table as a heading text and, for one record, a row of pieces that each
 * pair an attribute with text. Both use fixed column widths, so a width changed in one has to be
 * matched in the other. The pieces carry their own padding and have to be shown in order.
 */
#include "furniture/caller_row.h"

#include <ctime>

#include "platform/format.h"
#include "platform/time.h"

namespace tarn {
namespace {

constexpr std::uint8_t kNodeAttr = 0x0E;
constexpr std::uint8_t kNameAttr = 0x0B;
constexpr std::uint8_t kCityAttr = 0x0D;
constexpr std::uint8_t kTimeAttr = 0x0A;
constexpr std::uint8_t kMessageAttr = 0x0C;
constexpr std::uint8_t kFileAttr = 0x03;
constexpr std::uint8_t kSlashAttr = 0x0B;

}  // namespace

std::string last_caller_heads() {
  return platform::format("\n%-5s%-15s%-14s%-6s%-7s%-4s%-4s%-4s%4s/%-4s%4s/%-4s\n\n", "Node", "Name", "City", "Login",
                          "Logout", "Mw", "Mr", "Md", "Fu", "kbu", "Fd", "kbd");
}

std::vector<LastCallerPiece> last_caller_row(const LastCallerRecord& r) {
  using platform::format;
  const std::string login = platform::format_local_time("%H:%M", static_cast<std::time_t>(r.login_time));
  const std::string logout = platform::format_local_time("%H:%M", static_cast<std::time_t>(r.logout_time));
  // Node, name and city take 4 + 15 + 15 = 34 columns, as do their heads with 5 + 15 + 14, so the
  // login times start under their head. Texts are padded and cut to width; numbers are only
  // padded.
  return {
      {kNodeAttr, format(" %-3d", r.node)},
      {kNameAttr, format("%-15.15s", r.name.c_str())},
      {kCityAttr, format("%-14.14s ", r.city.c_str())},
      {kTimeAttr, format("%-6.6s", login.c_str())},
      {kTimeAttr, format("%-7.7s", logout.c_str())},
      {kMessageAttr, format("%-4d", r.msgs_left)},
      {kMessageAttr, format("%-4d", static_cast<std::int32_t>(r.msgs_read))},
      {kMessageAttr, format("%-4d", static_cast<std::int32_t>(r.msgs_grabbed))},
      {kFileAttr, format(" %03d", r.uploads)},
      {kSlashAttr, "/"},
      {kFileAttr, format("%04d", static_cast<std::int32_t>(r.kbytes_up))},
      {kFileAttr, format(" %03d", r.downloads)},
      {kSlashAttr, "/"},
      {kFileAttr, format("%04d", static_cast<std::int32_t>(r.kbytes_down))},
  };
}

}  // namespace tarn
