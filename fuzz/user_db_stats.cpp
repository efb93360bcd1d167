// The user file through the user database statistics screen, drawn on a
// headless screen of 80 x 50. The input is bbbsuser.dat. The rows of counts must
// agree with the file's whole records, counted here at their offsets (the
// status byte at 142; record 0, the SysOp, only in the right column), every
// row must be there in its order, and the screen is cleared after the key.
#include "screens/user_db_stats.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "console/console.h"
#include "console/terminal.h"
#include "core/state.h"
#include "console_system.h"
#include "fuzz_util.h"

namespace {

constexpr std::size_t kRec = 273;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "UTC", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ScratchDir& dir = fuzz::scratch();
  const std::string file = fuzz::bytes_of(data, size);
  dir.write("bbbsuser.dat", file);

  const long long records = static_cast<long long>(file.size() / kRec);
  long long counts[3][2] = {};  // active, killed, get lost: without / with the SysOp
  for (long long i = 0; i < records; ++i) {
    const auto status = static_cast<unsigned char>(file[static_cast<std::size_t>(i) * kRec + 142]);
    if (status > 2) continue;
    const int row = status;  // Active 0, GetLost 1, Killed 2
    if (i > 0) ++counts[row][0];
    ++counts[row][1];
  }
  char total[96], active[96], killed[96], lost[96];
  std::snprintf(total, sizeof total, "Total users..........................: %10lld %10lld",
                records > 0 ? records - 1 : 0, records);
  std::snprintf(active, sizeof active, "  Active.............................: %10lld %10lld", counts[0][0], counts[0][1]);
  std::snprintf(lost, sizeof lost, "  Get lost...........................: %10lld %10lld", counts[1][0], counts[1][1]);
  std::snprintf(killed, sizeof killed, "  Killed.............................: %10lld %10lld", counts[2][0], counts[2][1]);

  // Tall enough for every row on one page.
  fuzz::ConsoleSystem cs(50);
  auto& term = cs.term;
  auto& con = cs.con;
  auto& sys = cs.sys;
  sys->now = [] { return std::time_t{1703441109}; };  // 24.12.2023
  sys->bbbs.user_path = dir.file("bbbsuser.dat");
  term->push_key(' ');
  std::lock_guard<tarn::platform::ScreenLock> hold(sys->screen_lock);
  tarn::show_user_db_stats(*sys);
  fuzz::check(term->pending_keys() == 0, "the screen waits for a key");
  const std::string shown = fuzz::screen_text(term->last_presented);
  std::size_t at = 0;
  const std::string rows[] = {total, active, killed, lost, "Average downloaded / user............: "};
  for (const std::string& row : rows) {
    const std::size_t found = shown.find(row, at);
    fuzz::check(found != std::string::npos, "each row shows, with the counts of the file, in its order");
    at = found;
  }
  fuzz::check(fuzz::screen_text(con->screen).find_first_not_of(" \n") == std::string::npos, "the screen is cleared after the key");
  return 0;
}
