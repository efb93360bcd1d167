#include "screens/usage_stats.h"

#include <cassert>

#include "console/colors.h"
#include "console/console.h"
#include "platform/file.h"
#include "platform/time.h"
#include "furniture/pager.h"

namespace tarn {
namespace {

// The eight columns of a row, in the table's order: calls and messages of
// users, SysOp and net, then the day's total calls and total messages. In
// 64 bits, so totals never wrap or lose precision.
using Columns = std::array<unsigned long long, 8>;

Columns columns_of(const StatsDay& d) {
  return {d.users.calls,
          d.users.msgs,
          d.sysop.calls,
          d.sysop.msgs,
          d.net.calls,
          d.net.msgs,
          0ULL + d.users.calls + d.sysop.calls + d.net.calls,
          0ULL + d.users.msgs + d.sysop.msgs + d.net.msgs};
}

}  // namespace

void show_usage_stats(System& sys) {
  assert(sys.screen_lock.held_by_me());
  platform::File f;
  if (!f.open(sys.bbbs.stat_path, platform::Access::Read, platform::Share::DenyNone, platform::Mode::Binary)) return;
  unsigned char buf[kStatsRecordSize];
  const std::size_t got = f.read(buf, sizeof buf);
  f.close();
  const StatsRecord stats = parse_stats_record(buf, got);
  const std::time_t t = sys.now();

  console::Screen& s = sys.console->screen;
  s.set_attr(element_color(Element::PlainText));
  s.clear();
  s.move(0, 0);
  s.put(kExitBar);
  s.set_attr(element_color(Element::UsageHeads));
  s.printf("\n\n%10s%13s%13s%13s%13s\n", " ", "Users", "SysOp", "Net ", "Total");
  s.printf("%10s%16s%13s%13s%13s\n", " ", "(calls/msgs)", "(calls/msgs)", "(calls/msgs)", "(calls/msgs)");
  s.put("\n");

  // The totals cover all seven days; the average the six full days before
  // today, as its label says.
  Columns sums{};
  Columns before_today{};
  for (int d = 0; d < stats_layout::kDays; ++d) {
    const Columns v = columns_of(stats.days[static_cast<std::size_t>(d)]);
    for (std::size_t i = 0; i < sums.size(); ++i) {
      sums[i] += v[i];
      if (d != stats_layout::kToday) before_today[i] += v[i];
    }
    s.set_attr(element_color(Element::UsageHeads));
    // Calendar days back from today's local date.
    s.printf("%s ", platform::format_local_day("%d.%m.%y", t, d - stats_layout::kToday).c_str());
    s.set_attr(element_color(Element::UsageFigures));
    s.printf("       %3llu / %3llu    %3llu / %3llu    %3llu / %3llu    %3llu / %3llu \n", v[0], v[1], v[2], v[3],
             v[4], v[5], v[6], v[7]);
  }
  auto avg = [&](std::size_t i) { return static_cast<double>(before_today[i]) / 6.0; };
  auto tot = [&](std::size_t i) { return static_cast<double>(sums[i]); };
  s.set_attr(element_color(Element::UsageHeads));
  s.printf("\n%10s", "Average (6d)");
  s.set_attr(element_color(Element::UsageFigures));
  s.printf("    %3.0f / %3.0f    %3.0f / %3.0f    %3.0f / %3.0f    %3.0f / %3.0f \n", avg(0), avg(1), avg(2), avg(3),
           avg(4), avg(5), avg(6), avg(7));
  s.set_attr(element_color(Element::UsageHeads));
  s.printf("%10s", "Totals    ");
  s.set_attr(element_color(Element::UsageFigures));
  s.printf("      %3.0f / %3.0f    %3.0f / %3.0f    %3.0f / %3.0f    %3.0f / %3.0f \n", tot(0), tot(1), tot(2), tot(3),
           tot(4), tot(5), tot(6), tot(7));
  s.set_attr(element_color(Element::PlainText));
  exit_bar_and_key(sys);
}

}  // namespace tarn
