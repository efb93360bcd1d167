#include "screens/call_history.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "console/colors.h"
#include "console/console.h"
#include "formats/last_caller.h"
#include "furniture/pager.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/mapped.h"
#include "platform/time.h"

namespace tarn {
namespace {

// Code page 850's shade blocks, light to full, and the lower half block.
constexpr unsigned char kShades[4] = {0xB0, 0xB1, 0xB2, 0xDB};
constexpr unsigned char kFull = 0xDB;
constexpr unsigned char kLowerHalf = 0xDC;

constexpr const char* kDayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// Local time of one hour, kept while the records stay within it: the
// records are in the order of the calls, so the local clock is asked about
// once per hour of history, not once per call.
struct HourCache {
  std::time_t start = 1;
  std::time_t end = 0;  // empty
  int weekday = 0;      // Monday 0
  int hour = 0;
  std::time_t day_start = 0;

  void at(std::time_t t) {
    if (t >= start && t < end) return;
    const std::tm tm = platform::local_time(t);
    weekday = (tm.tm_wday + 6) % 7;
    hour = tm.tm_hour;
    start = t - tm.tm_min * 60 - tm.tm_sec;
    end = start + 3600;
    day_start = t - (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
  }
};

std::time_t local_day_start(std::time_t t) {
  std::tm tm = platform::local_time(t);
  tm.tm_hour = 0;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The day of the last 30 that a call began on, -1 when it is not one of
// them. Days are counted by their local dates (a day of a clock change is
// 23 or 25 hours long).
int day_index(std::time_t day_start, std::time_t today) {
  if (day_start > today) return -1;
  const long long back = (static_cast<long long>(today - day_start) + 43200) / 86400;
  return back < kHistoryDays ? kHistoryDays - 1 - static_cast<int>(back) : -1;
}

}  // namespace

CallHistory tally_calls(const unsigned char* bytes, std::size_t size, std::time_t now) {
  CallHistory h;
  h.today = local_day_start(now);
  HourCache cache;
  const std::size_t records = size / kLastCallerRecordSize;
  for (std::size_t i = 0; i < records; ++i) {
    const std::time_t t = last_caller_login_time(bytes + i * kLastCallerRecordSize);
    cache.at(t);
    ++h.week[static_cast<std::size_t>(cache.weekday)][static_cast<std::size_t>(cache.hour)];
    if (const int d = day_index(cache.day_start, h.today); d >= 0) ++h.days[static_cast<std::size_t>(d)];
  }
  h.total = records;
  return h;
}

void draw_call_history(console::Screen& s, const CallHistory& h, int scheme) {
  const std::uint8_t head = element_color(scheme, Element::TableHeader);
  const std::uint8_t label = element_color(scheme, Element::NodeNumber);
  const std::uint8_t block = element_color(scheme, Element::Speed);
  const std::uint8_t figure = element_color(scheme, Element::NameNick);
  const std::uint8_t bar = element_color(scheme, Element::Activity);
  s.set_attr(element_color(Element::PlainText));
  s.clear();
  auto text_at = [&](int x, int y, std::uint8_t attr, const std::string& t) {
    if (y < 0 || y >= s.height()) return;
    s.move(x, y);
    s.set_attr(attr);
    s.put_clipped(t);
  };
  const int width = s.width();
  const int height = s.height();
  text_at(0, 0, head, "Calls by weekday and hour, from every call in tarnlcu.dat");
  if (h.total <= 1) {
    text_at(0, 2, figure,
            h.total == 0 ? "No call is recorded in tarnlcu.dat yet: there is nothing to draw."
                         : "Only one call is recorded in tarnlcu.dat: too few to draw.");
    s.set_attr(element_color(Element::PlainText));
    s.move(0, std::max(0, height - 2));
    return;
  }

  // The week: 24 columns of shade blocks, wider on a wider screen; taller
  // rows where the screen has room for them.
  const int cell = std::max(3, (width - 5) / 24);
  const int extra_rows = height - 25;
  const int row_height = extra_rows >= 14 ? 2 : 1;
  std::uint32_t busiest = 0;
  int busiest_day = 0;
  int busiest_hour = 0;
  for (int d = 0; d < 7; ++d) {
    for (int hr = 0; hr < 24; ++hr) {
      const std::uint32_t c = h.week[static_cast<std::size_t>(d)][static_cast<std::size_t>(hr)];
      if (c > busiest) {
        busiest = c;
        busiest_day = d;
        busiest_hour = hr;
      }
    }
  }
  for (int hr = 0; hr < 24; hr += 3) text_at(5 + hr * cell, 1, head, platform::format("%02d", hr));
  for (int d = 0; d < 7; ++d) {
    for (int r = 0; r < row_height; ++r) {
      const int y = 2 + d * row_height + r;
      if (r == 0) text_at(0, y, label, kDayNames[d]);
      for (int hr = 0; hr < 24; ++hr) {
        const std::uint32_t c = h.week[static_cast<std::size_t>(d)][static_cast<std::size_t>(hr)];
        std::string cells(static_cast<std::size_t>(cell - 1), ' ');
        if (c > 0) {
          // Four shades over the range up to the busiest hour; any call shows.
          const std::uint64_t level = (std::uint64_t{c} * 4 + busiest - 1) / busiest;
          cells.assign(static_cast<std::size_t>(cell - 1), static_cast<char>(kShades[level - 1]));
        } else {
          cells.assign(static_cast<std::size_t>(cell - 1), static_cast<char>(0xFA));  // a middle dot
        }
        s.move(5 + hr * cell, y);
        s.set_attr(c > 0 ? block : head);
        s.put_clipped(cells);
      }
    }
  }
  int y = 2 + 7 * row_height;
  // The legend: what each shade stands for.
  std::string legend;
  s.move(0, y);
  s.set_attr(head);
  s.put_clipped("Shades:");
  int x = 8;
  for (int level = 1; level <= 4; ++level) {
    const std::uint32_t low = static_cast<std::uint32_t>((std::uint64_t{busiest} * (level - 1)) / 4 + 1);
    const std::uint32_t high = static_cast<std::uint32_t>((std::uint64_t{busiest} * level) / 4);
    if (high < low) continue;
    s.move(x, y);
    s.set_attr(block);
    s.put_glyphs(std::string(1, static_cast<char>(kShades[level - 1])));
    const std::string range = low == high ? platform::format(" %u  ", low) : platform::format(" %u-%u  ", low, high);
    text_at(x + 1, y, head, range);
    x += 1 + static_cast<int>(range.size());
  }
  ++y;
  text_at(0, y, figure,
          platform::format("Busiest hour: %s %02d:00-%02d:00 with %u calls.   Total: %llu calls.", kDayNames[busiest_day],
                           busiest_hour, (busiest_hour + 1) % 24, busiest, static_cast<unsigned long long>(h.total)));
  y += 2;

  // The last 30 days as bars, two columns each, today on the right; half
  // blocks halve the steps.
  std::uint32_t top = 0;
  std::uint64_t month = 0;
  for (std::uint32_t c : h.days) {
    top = std::max(top, c);
    month += c;
  }
  text_at(0, y, head,
          platform::format("Calls per day, the last 30 days (today on the right): %llu, at most %u a day",
                           static_cast<unsigned long long>(month), top));
  ++y;
  const int bar_rows = std::max(3, height - 2 - y - 1);  // a date row below, the exit bar last
  const int day_w = std::max(2, std::min(4, (width - 6) / kHistoryDays));
  for (int d = 0; d < kHistoryDays; ++d) {
    const std::uint32_t c = h.days[static_cast<std::size_t>(d)];
    const int halves = top == 0 ? 0 : static_cast<int>((std::uint64_t{c} * bar_rows * 2 + top - 1) / top);
    for (int r = 0; r < bar_rows; ++r) {
      // Row r from the bottom holds halves 2r+1 and 2r+2.
      const int filled = halves - 2 * r;
      if (filled <= 0) continue;
      const unsigned char g = filled >= 2 ? kFull : kLowerHalf;
      s.move(5 + d * day_w, y + bar_rows - 1 - r);
      s.set_attr(bar);
      s.put_clipped(std::string(static_cast<std::size_t>(day_w - 1), static_cast<char>(g)));
    }
  }
  text_at(0, y, head, platform::format("%4u", top));
  text_at(0, y + bar_rows - 1, head, "   0");
  // Dates under the bars: the first day, every tenth and today.
  for (int d : {0, 10, 20, kHistoryDays - 1}) {
    const std::time_t day = h.today - static_cast<std::time_t>(kHistoryDays - 1 - d) * 86400 + 43200;
    const std::tm tm = platform::local_time(day);
    text_at(5 + d * day_w, y + bar_rows, label, platform::format("%02d.%02d", tm.tm_mday, tm.tm_mon + 1));
  }
  s.set_attr(element_color(Element::PlainText));
  s.move(0, std::max(0, height - 2));
}

namespace {

struct TallyLook {
  std::time_t now;
  CallHistory history;
};

std::int64_t tally_look(const unsigned char* bytes, std::size_t length, void* context) {
  auto* look = static_cast<TallyLook*>(context);
  look->history = tally_calls(bytes, length, look->now);
  return 0;
}

}  // namespace

CallHistory read_call_history(const std::string& path, std::time_t now) {
  platform::File f;
  if (!f.open(path, platform::Access::Read, platform::Share::DenyNone, platform::Mode::Binary)) {
    return tally_calls(nullptr, 0, now);
  }
  // Looked through in place: a large database is not copied first.
  TallyLook look{now, {}};
  const std::int64_t size = f.size();
  platform::KeptMapping view;
  if (size > 0 && f.look_mapped(view, static_cast<std::size_t>(size), tally_look, &look) != platform::kLookFailed) {
    return look.history;
  }
  const std::string bytes = f.read_rest();
  return tally_calls(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), now);
}

void show_call_history(System& sys) {
  assert(sys.screen_lock.held_by_me());
  // Read and let go before the key wait: the calls go on being recorded.
  const CallHistory h = read_call_history(lc_path(sys.config), sys.now());
  console::Screen& s = sys.console->screen;
  draw_call_history(s, h, sys.config.color_scheme);
  exit_bar_and_key(sys);
}

}  // namespace tarn
