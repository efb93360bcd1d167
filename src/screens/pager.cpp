#include "screens/pager.h"

#include <cassert>
#include <cstdint>

#include "console/console.h"
#include "console/prompts.h"
#include "platform/format.h"
#include "screens/overview.h"

namespace tarn {
namespace {

constexpr const char* kPrompts[] = {"--more-- (Y/n/c):", "\n--more-- (Y/n/c):", "--more--"};
constexpr const char* kInfoExitBar =
    "-------------------------- press any key to exit ----------------------------";
// A bulletin line is shown in pieces of this many characters.
constexpr std::size_t kBulletinPiece = 78;

void bar_and_key(System& sys, const char* bar) {
  assert(sys.screen_lock.held_by_me());
  console::Console& c = *sys.console;
  c.screen.put(bar);
  console::wait_key(c);
  c.screen.clear();
}

}  // namespace

MoreState more_prompt(System& sys, int mode) {
  // The workers get their turn here even when the answer is already given.
  if (sys.screen_lock.held_by_me()) sys.screen_lock.unlock();
  sys.screen_lock.lock();
  if (sys.more_state == MoreState::MoreContinuous) return sys.more_state;
  console::Console& c = *sys.console;
  c.screen.put(kPrompts[mode < 0 || mode > 2 ? 2 : mode]);
  // The wait gives the screen lock up until a key arrives.
  const int k = c.read_key(true);
  if (k == console::kEndOfInput) {
    // The keyboard is gone: the text stops.
    sys.more_state = MoreState::MoreNo;
  } else if (k == 0) {
    c.read_key(true);
  } else if (k == 'y' || k == 'Y') {
    sys.more_state = MoreState::MoreYes;
  } else if (k == 'n' || k == 'N') {
    sys.more_state = MoreState::MoreNo;
  } else if (k == 'c' || k == 'C') {
    sys.more_state = MoreState::MoreContinuous;
  }
  c.screen.clear();
  c.screen.move(0, 0);
  return sys.more_state;
}

void page_break(System& sys) {
  assert(sys.screen_lock.held_by_me());
  console::Screen& s = sys.console->screen;
  if (s.y() != s.height() - 1) return;
  more_prompt(sys, kMorePageBreak);
  s.clear();
  s.move(0, 0);
}

void begin_paged_text(System& sys) {
  assert(sys.screen_lock.held_by_me());
  sys.more_state = MoreState::MoreYes;
  console::Screen& s = sys.console->screen;
  s.set_attr(0x07);
  s.clear();
  s.move(0, 0);
}

void end_paged_text(System& sys) {
  assert(sys.screen_lock.held_by_me());
  if (sys.more_state == MoreState::MoreNo) return;
  exit_bar_and_key(sys);
}

void exit_bar_and_key(System& sys) { bar_and_key(sys, kExitBar); }

void begin_info_screen(System& sys) {
  assert(sys.screen_lock.held_by_me());
  // A c given at an earlier screen's --more-- lasts for that screen only.
  sys.more_state = MoreState::MoreYes;
  console::Screen& s = sys.console->screen;
  s.clear();
  s.move(0, 0);
  s.set_attr(0x07);
  draw_title_bar(sys);
}

void end_info_screen(System& sys) { bar_and_key(sys, kInfoExitBar); }

std::string read_line_piece(platform::File& f, std::size_t max) {
  std::string piece;
  while (piece.size() < max) {
    const int ch = f.get();
    if (ch < 0) break;
    piece.push_back(static_cast<char>(ch));
    if (ch == '\n') break;
  }
  return piece;
}

std::string bulletin_path(const BbbsConfig& bbbs, int language, int number) {
  if (language == 0) return platform::format("%sbull%d", bbbs.bulletin_dir.c_str(), number);
  return platform::format("%sbull%d.%d", bbbs.bulletin_dir.c_str(), number, language);
}

void show_bulletin(System& sys) {
  assert(sys.screen_lock.held_by_me());
  console::Console& c = *sys.console;
  const std::int64_t typed = console::prompt_number_typed(c, " Show bulletin number...? ");
  // A bulletin number is a small signed number; one the answer cannot hold
  // shows nothing, as a missing bulletin does, instead of the bulletin its
  // low 8 bits would name.
  if (typed < INT8_MIN || typed > INT8_MAX) return;
  const int number = static_cast<int>(typed);
  const std::string path = bulletin_path(sys.bbbs, sys.config.language, number);
  platform::File f;
  if (!open_retry(sys, f, path, platform::Access::Read, platform::Share::DenyNone,
                  platform::Mode::Text, platform::kBulletinRetry)) {
    return;
  }
  begin_paged_text(sys);
  console::Screen& s = c.screen;
  for (;;) {
    const std::string piece = read_line_piece(f, kBulletinPiece);
    if (piece.empty()) break;
    const bool line_end = piece.back() == '\n';
    s.put_glyphs(std::string_view(piece).substr(0, piece.size() - (line_end ? 1 : 0)));
    if (line_end) s.put("\n");
    if (s.y() >= s.height() - 2 && more_prompt(sys, kMoreOnNewLine) == MoreState::MoreNo) break;
  }
  f.close();
  end_paged_text(sys);
}

}  // namespace tarn
