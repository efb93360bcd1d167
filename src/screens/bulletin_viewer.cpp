#include "screens/bulletin_viewer.h"

#include <cassert>
#include <cstdint>

#include "console/console.h"
#include "console/prompts.h"
#include "furniture/pager.h"
#include "platform/file.h"
#include "platform/format.h"

namespace tarn {
namespace {

// A bulletin line is shown in pieces of this many characters.
constexpr std::size_t kBulletinPiece = 78;

}  // namespace

std::string bulletin_path(const BbbsConfig& bbbs, int language, int number) {
  if (language == 0) return platform::format("%sbull%d", bbbs.bulletin_dir.c_str(), number);
  return platform::format("%sbull%d.%d", bbbs.bulletin_dir.c_str(), number, language);
}

void show_bulletin(System& sys) {
  assert(sys.screen_lock.held_by_me());
  console::Console& c = *sys.console;
  bool escaped = false;
  const std::int64_t typed = console::prompt_number_typed(c, " Show bulletin number...? ", &escaped);
  if (escaped) return;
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
    const std::string piece = platform::read_line_piece(f, kBulletinPiece);
    if (piece.empty()) break;
    const bool line_end = piece.back() == '\n';
    s.put_glyphs(std::string_view(piece).substr(0, piece.size() - (line_end ? 1 : 0)));
    if (line_end) s.put("\n");
    if (s.y() >= s.height() - 2 && more_prompt(sys, MoreMode::OnNewLine) == MoreState::No) break;
  }
  f.close();
  end_paged_text(sys);
}

}  // namespace tarn
