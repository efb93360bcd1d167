// tarnlcu.dat through the trim and the bulletin. The input: lc_entries,
// lcb_entries, lcb_local and the speed of the calls (one byte each), then the
// old tarnlcu.dat. Two calls end in turn; after each, the database must be
// the old records as the trim keeps them (from 8 entries on the database
// runs an eighth past lc_entries first) plus the new one, and the bulletin
// must list the chosen records newest first, of the newest lc_entries. The same again with 530 more
// records after the old ones, a database large enough to be copied from its
// mapping.
#include "app/feature_states.h"
#include "lastcallers/last_callers.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/state.h"
#include "fuzz_util.h"
#include "lastcallers/bulletin.h"

namespace {

constexpr std::size_t kRec = 125;
const std::string kCaller = "JOHN DOE";

std::uint32_t u32_at(const std::string& b, std::size_t off) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(b[off + static_cast<std::size_t>(i)]);
  return v;
}
std::uint16_t u16_at(const std::string& b, std::size_t off) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[off]) |
                                    (static_cast<unsigned char>(b[off + 1]) << 8));
}

// The records the database may hold beyond lc_entries before a trim: an
// eighth of lc_entries from 8 entries on (lc_entries is one byte here).
std::int64_t margin(std::int32_t lc_entries) { return lc_entries >= 8 ? lc_entries / 8 : 0; }

// What the database must hold after a call whose record is `added` ended
// over `old`. Without a margin: the old file when it is below lc_entries
// records, else its second to lc_entries-th whole records up to the first
// with an empty name; then the new record. With one: the old whole records
// when they are fewer than lc_entries plus the margin, else the newest
// lc_entries - 1 of them up to the first with an empty name; then the new
// record.
std::string expected_db(const std::string& old, std::int32_t lc_entries, const std::string& added) {
  if (margin(lc_entries) > 0) {
    const std::int64_t n = static_cast<std::int64_t>(old.size() / kRec);
    if (n < lc_entries + margin(lc_entries)) return old.substr(0, static_cast<std::size_t>(n) * kRec) + added;
    std::string kept;
    for (std::int64_t i = n - (lc_entries - 1); i < n; ++i) {
      const std::size_t off = static_cast<std::size_t>(i) * kRec;
      if (old[off] == '\0') break;
      kept += old.substr(off, kRec);
    }
    return kept + added;
  }
  const std::uint32_t limit = static_cast<std::uint32_t>(lc_entries) * static_cast<std::uint32_t>(kRec);
  if (static_cast<std::uint32_t>(old.size()) < limit) return old + added;
  std::string kept;
  for (std::int64_t i = 1; i < lc_entries; ++i) {
    std::size_t off = static_cast<std::size_t>(i) * kRec;
    if (off + kRec > old.size() || old[off] == '\0') break;
    kept += old.substr(off, kRec);
  }
  return kept + added;
}

bool trims(const std::string& old, std::int32_t lc_entries) {
  if (margin(lc_entries) > 0) {
    return static_cast<std::int64_t>(old.size() / kRec) >= lc_entries + margin(lc_entries);
  }
  return static_cast<std::uint32_t>(old.size()) >=
         static_cast<std::uint32_t>(lc_entries) * static_cast<std::uint32_t>(kRec);
}

// The end of a record's bulletin row: files and kilobytes up and down, then
// the line end, as text mode stores it.
std::string row_tail(const std::string& rec) {
  char tail[96];
  std::snprintf(tail, sizeof tail, " %03d\x1b[1;36m/\x1b[0;36m%04d %03d\x1b[1;36m/\x1b[0;36m%04d\r\n",
                u16_at(rec, 116), static_cast<std::int32_t>(u32_at(rec, 108)), u16_at(rec, 118),
                static_cast<std::int32_t>(u32_at(rec, 112)));
  return tail;
}

void check_bulletin(const std::string& bulletin, const std::string& db, const tarn::Config& cfg) {
  const std::string banner = "\x1b[1;30m" + std::string(71, '*') + "\r\n*\x1b[0;37m The Tarn/2 " +
                             tarn::program_version + " for BBBS/2!";
  fuzz::check(bulletin.compare(0, banner.size(), banner) == 0, "the bulletin begins with the banner");
  const std::string header_end = "kbd \r\n\r\n";
  std::size_t pos = bulletin.find(header_end);
  fuzz::check(pos != std::string::npos, "the bulletin has its column header");
  pos += header_end.size();

  // Newest first, from the last whole record back; the row limit is tested
  // after every record.
  std::vector<std::string> tails;
  // With a margin only the newest lc_entries records are listed.
  const std::int64_t lowest =
      margin(cfg.lc_entries) > 0
          ? std::max<std::int64_t>(static_cast<std::int64_t>(db.size()) - static_cast<std::int64_t>(kRec) * cfg.lc_entries, 0)
          : 0;
  for (std::int64_t at = static_cast<std::int64_t>(db.size()) - static_cast<std::int64_t>(kRec); at >= lowest;
       at -= static_cast<std::int64_t>(kRec)) {
    const std::string rec = db.substr(static_cast<std::size_t>(at), kRec);
    if (u32_at(rec, 121) != 0 || cfg.lcb_local == 1) tails.push_back(row_tail(rec));
    if (static_cast<std::int64_t>(tails.size()) == cfg.lcb_entries) break;
  }
  for (const std::string& tail : tails) {
    pos = bulletin.find(tail, pos);
    fuzz::check(pos != std::string::npos, "every chosen record has its row, newest first");
    pos += tail.size();
  }
  const std::string end = (tails.empty() ? header_end : tails.back()) + "\x1b[0m";
  fuzz::check(
      bulletin.size() >= end.size() && bulletin.compare(bulletin.size() - end.size(), end.size(), end) == 0,
      "the last chosen record's row is the last row, and the colours are reset at the end");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The caller's user record: name, address and city at their offsets.
  std::string user(273, '\0');
  user.replace(0, kCaller.size(), kCaller);
  user.replace(46, 6, "MAIN 1");
  user.replace(76, 11, "SPRINGFIELD");
  fuzz::scratch().write("bbbsuser.dat", user);
  return 0;
}

namespace {

// Two calls end over the old database `old`.
void end_two_calls(const std::string& old_db, std::int8_t lc_entries, std::int8_t lcb_entries, std::int8_t lcb_local,
                   std::uint32_t speed) {
  fuzz::ScratchDir& dir = fuzz::scratch();
  auto sys = std::make_unique<tarn::System>();
  tarn::FeatureStates features(*sys);
  std::time_t clock = 1700000000;
  sys->now = [&clock] { return clock; };
  sys->sleep = [](int) {};
  sys->config.config_dir = dir.dir();
  sys->config.lcb_file = dir.file("tarnlcb.ans");
  sys->bbbs.user_path = dir.file("bbbsuser.dat");
  sys->config.lc_entries = lc_entries;
  sys->config.lcb_entries = lcb_entries;
  sys->config.lcb_local = lcb_local;
  dir.remove("tarnlcu.tmp");
  dir.remove("tarnlcb.ans");
  std::string old = old_db;
  dir.write("tarnlcu.dat", old);

  // The monitor ends calls with the screen lock held.
  std::lock_guard<tarn::platform::ScreenLock> hold(sys->screen_lock);
  for (int call = 0; call < 2; ++call) {
    tarn::record_login(*sys, 1, kCaller);
    clock += 300;
    tarn::record_logout(*sys, speed, 1, kCaller);
    const std::string db = dir.read("tarnlcu.dat");
    fuzz::check(db.size() >= kRec, "the new record is in the database");
    const std::string added = db.substr(db.size() - kRec);
    fuzz::check(added.compare(0, kCaller.size() + 1, kCaller + '\0') == 0, "the new record is the caller's");
    fuzz::check(added[120] == 1 && u32_at(added, 121) == speed, "the new record has its node and speed");
    if (old.size() % kRec == 0 || trims(old, sys->config.lc_entries)) {
      fuzz::check(db == expected_db(old, sys->config.lc_entries, added),
                  "the database is the kept old records and the new one");
    }
    tarn::write_lc_bulletin(*sys);
    check_bulletin(dir.read("tarnlcb.ans"), db, sys->config);
    old = db;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Pieces in(data, size);
  const auto lc_entries = static_cast<std::int8_t>(in.byte());
  const auto lcb_entries = static_cast<std::int8_t>(in.byte());
  const auto lcb_local = static_cast<std::int8_t>(in.byte() % 3);
  const std::uint32_t speed = in.byte();
  const std::string old = in.rest();
  end_two_calls(old, lc_entries, lcb_entries, lcb_local, speed);
  // Whole records after the old ones (after a piece of one at their end too).
  static const std::string kFiller = fuzz::filler_records(kRec, "FILLER", 530);
  end_two_calls(old + kFiller, lc_entries, lcb_entries, lcb_local, speed);
  return 0;
}
