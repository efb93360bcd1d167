/*
 * Tallies the whole user file in one pass and shows the result as a two-column table, the first
 * column without the SysOp's record and the second with it. A callback receives the records in
 * blocks and adds each to one or both tallies, so no list of users is kept. Only when the pass is
 * over does the drawing start, driven by a constant table of rows that turn a tally into a printed
 * figure. The caller holds the screen lock; the tallies live on the stack of the one call and are
 * shared with nothing but the callback.
 */
#include "screens/user_db_stats.h"

#include <cassert>
#include <cstdint>

#include "console/colors.h"
#include "console/console.h"
#include "platform/file.h"
#include "platform/time.h"
#include "formats/user_file.h"
#include "formats/user_record.h"
#include "platform/le.h"
#include "furniture/pager.h"

namespace tarn {
namespace {


// The figures of one column. Sums are kept in 64 bits: a single-precision
// sum goes wrong past 16,777,216, which a user base of some thousands
// reaches in kilobytes.
struct Column {
  long long records = 0;
  // The three status counts need not add up to records: a record with some other status value is
  // counted there and in the sums, but in none of these.
  long long active = 0;
  long long killed = 0;
  long long get_lost = 0;
  long long called_this_year = 0;
  // Counts users whose time bank is not zero; it is not a sum of the banked time.
  long long time_banked = 0;
  long long called_again = 0;
  unsigned long long msgs_left = 0;
  unsigned long long times_on = 0;
  long long time_limit = 0;
  unsigned long long uploads = 0;
  unsigned long long kbytes_up = 0;
  unsigned long long downloads = 0;
  unsigned long long kbytes_down = 0;

  // One record's fields read at their offsets in place (it may be a
  // mapping's: nothing is allocated).
  void add(const unsigned char* rec, int year) {
    ++records;
    switch (le::u8(rec, user_field(&UserRecord::status))) {
      case static_cast<std::uint8_t>(UserStatus::Active): ++active; break;
      case static_cast<std::uint8_t>(UserStatus::GetLost): ++get_lost; break;
      case static_cast<std::uint8_t>(UserStatus::Killed): ++killed; break;
      default: break;
    }
    const std::uint32_t on = le::u32(rec, user_field(&UserRecord::times_on));
    msgs_left += le::u32(rec, user_field(&UserRecord::msgs_left));
    times_on += on;
    // The stored 16 bits are taken as signed, so 0xFFFF adds -1 and not 65535. The sum is
    // therefore a signed type, unlike its neighbours.
    time_limit += static_cast<std::int16_t>(le::u16(rec, user_field(&UserRecord::time_limit)));
    uploads += le::u32(rec, user_field(&UserRecord::uploads));
    kbytes_up += le::u32(rec, user_field(&UserRecord::kbytes_up));
    downloads += le::u32(rec, user_field(&UserRecord::downloads));
    kbytes_down += le::u32(rec, user_field(&UserRecord::kbytes_down));
    if (last_on_date(le::u32(rec, user_field(&UserRecord::last_on))).year == year) ++called_this_year;
    if (le::u16(rec, user_field(&UserRecord::time_bank)) != 0) ++time_banked;
    // Uses the same value that went into times_on: a user with 1 call is left out, one with 2 is
    // counted.
    if (on >= 2) ++called_again;
  }
  // A sum per record of the column; 0 for a column without records (the
  // left one when the file holds only the SysOp or nothing).
  double per_record(double sum) const { return records > 0 ? sum / static_cast<double>(records) : 0.0; }
};

using Count = long long (*)(const Column&);
using Figure = double (*)(const Column&);

// One row: a count (format of two long longs) or a figure (two doubles).
struct StatRow {
  const char* label;
  const char* format;
  // Exactly one of count and figure is set in a row, and it must agree with format: printf reads
  // its arguments by the format, so a long long passed to a floating-point conversion is undefined
  // behaviour.
  Count count;
  Figure figure;
  bool blank_after;
};

// Two overloads, so that the unsigned sums and the signed time limit sum each convert from their
// own type; a negative sum stays negative.
double d(unsigned long long v) { return static_cast<double>(v); }
double d(long long v) { return static_cast<double>(v); }

// Rows appear in this order. Megabytes here are 1000 kilobytes: 5,000 kilobytes uploaded by 4
// users give a total of 5.0 MB and an average of 5,000 / 4 / 1000 = 1.25 MB.
constexpr StatRow kRows[] = {
    {"Total users..........................: ", "%10lld %10lld\n", [](const Column& c) { return c.records; }, nullptr, false},
    {"  Active.............................: ", "%10lld %10lld\n", [](const Column& c) { return c.active; }, nullptr, false},
    {"  Killed.............................: ", "%10lld %10lld\n", [](const Column& c) { return c.killed; }, nullptr, false},
    {"  Get lost...........................: ", "%10lld %10lld\n", [](const Column& c) { return c.get_lost; }, nullptr, false},
    {"Total messages left..................: ", "%10.0f %10.0f\n", nullptr, [](const Column& c) { return d(c.msgs_left); }, false},
    {"Average messages left / user.........: ", "%10.2f %10.2f\n", nullptr, [](const Column& c) { return c.per_record(d(c.msgs_left)); }, false},
    {"Total calls..........................: ", "%10.0f %10.0f\n", nullptr, [](const Column& c) { return d(c.times_on); }, false},
    {"Average calls / user.................: ", "%10.2f %10.2f\n", nullptr, [](const Column& c) { return c.per_record(d(c.times_on)); }, false},
    {"Average timelimit....................: ", "%10.2f min %6.2f mins\n", nullptr, [](const Column& c) { return c.per_record(d(c.time_limit)); }, false},
    {"How many have called this year.......: ", "%10lld %10lld\n", [](const Column& c) { return c.called_this_year; }, nullptr, false},
    {"How many have time in the timebank...: ", "%10lld %10lld\n", [](const Column& c) { return c.time_banked; }, nullptr, false},
    {"How many have called more than once..: ", "%10lld %10lld\n", [](const Column& c) { return c.called_again; }, nullptr, true},
    {"Total uploaded files.................: ", "%10.0f %10.0f\n", nullptr, [](const Column& c) { return d(c.uploads); }, false},
    {"Average uploaded files / user........: ", "%10.2f %10.2f\n", nullptr, [](const Column& c) { return c.per_record(d(c.uploads)); }, false},
    {"Total uploaded.......................: ", "%10.1f MB %7.1f MB\n", nullptr, [](const Column& c) { return d(c.kbytes_up) / 1000.0; }, false},
    {"Average uploaded / user..............: ", "%10.2f MB %7.2f MB\n", nullptr, [](const Column& c) { return c.per_record(d(c.kbytes_up)) / 1000.0; }, true},
    {"Total downloaded files...............: ", "%10.0f %10.0f\n", nullptr, [](const Column& c) { return d(c.downloads); }, false},
    {"Average downloaded files / user......: ", "%10.2f %10.2f\n", nullptr, [](const Column& c) { return c.per_record(d(c.downloads)); }, false},
    {"Total downloaded.....................: ", "%10.0f MB %7.0f MB\n", nullptr, [](const Column& c) { return d(c.kbytes_down) / 1000.0; }, false},
    {"Average downloaded / user............: ", "%10.2f MB %7.2f MB\n", nullptr, [](const Column& c) { return c.per_record(d(c.kbytes_down)) / 1000.0; }, false},
};

// Both columns over the user file, record 0 (the SysOp) in `all` only.
struct Sums {
  int year;
  Column without_sysop;
  Column all;
};

// `first` is the file index of the block's first record, `count` the number of records in the
// block. The context must be the Sums handed over with this callback.
std::int64_t add_records(const unsigned char* records, std::size_t count, std::int64_t first, void* context) {
  auto* sums = static_cast<Sums*>(context);
  // Looked through again from the start after a failed mapping.
  if (first == 0) {
    // Only the tallies start afresh, or a second look would count records twice; the year stays as
    // the caller set it.
    sums->without_sysop = Column{};
    sums->all = Column{};
  }
  for (std::size_t r = 0; r < count; ++r) {
    const unsigned char* rec = records + r * kUserRecordSize;
    // The test is on the index in the file, not in the block: with first 0 and count 3,
    // without_sysop gains two records and all gains three, while a later block adds every record
    // to both.
    if (first + static_cast<std::int64_t>(r) > 0) sums->without_sysop.add(rec, sums->year);
    sums->all.add(rec, sums->year);
  }
  return kUserLookGoesOn;
}

}  // namespace

void show_user_db_stats(System& sys) {
  assert(sys.screen_lock.held_by_me());
  // Taken once before the pass, so that all records are measured against the same year even if it
  // changes meanwhile.
  const int year = platform::local_year(sys.now());
  Sums sums{year, {}, {}};
  // Read through the one reader of the user file, without the screen lock.
  if (look_through_user_file_unlocked(sys, add_records, &sums, kOneAttempt) == -1) return;
  const Column& without_sysop = sums.without_sysop;
  const Column& all = sums.all;

  // A pass that returned -1 has already left the function, so the screen is not cleared for a
  // table that cannot be filled.
  console::Screen& s = sys.console->screen;
  begin_paged_text(sys);
  s.put("\n------------- general stats (SysOp not included / included) -----------------");
  s.put("\n");
  for (const StatRow& row : kRows) {
    s.set_attr(element_color(Element::Label));
    s.put(row.label);
    s.set_attr(element_color(Element::Value));
    if (row.count != nullptr) {
      s.printf(row.format, row.count(without_sysop), row.count(all));
    } else {
      s.printf(row.format, row.figure(without_sysop), row.figure(all));
    }
    // A stop ends the rows only: the colour is still set back and the closing bar still shown. The
    // check comes before the row's blank line, so a stop leaves that out too.
    if (page_break(sys)) break;
    if (row.blank_after) s.put("\n");
  }
  s.set_attr(element_color(Element::PlainText));
  end_info_screen(sys);
}

}  // namespace tarn
