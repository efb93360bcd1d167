// A bulletin through the line-piece reader and the bulletin viewer, drawn on
// a headless 80 x 25 screen. The input: the piece length (one byte), then
// the bulletin. The pieces must be the file read in text mode (CR LF as
// LF), in order, each at most the length asked for and ending at its first
// line feed; the viewer, shown continuously, must keep the cursor on the
// screen.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "console/console.h"
#include "console/terminal.h"
#include "core/state.h"
#include "console_system.h"
#include "fuzz_util.h"
#include "platform/file.h"
#include "screens/bulletin_viewer.h"

namespace {


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Pieces in(data, size);
  fuzz::ScratchDir& dir = fuzz::scratch();
  const std::size_t max = 1 + in.byte() % 100;
  const std::string file = in.rest();
  dir.write("bull1", file);

  {
    tarn::platform::File f;
    fuzz::check(f.open(dir.file("bull1"), tarn::platform::Access::Read, tarn::platform::Share::DenyNone,
                       tarn::platform::Mode::Text),
                "the bulletin opens");
    std::string joined;
    for (;;) {
      const std::string piece = tarn::platform::read_line_piece(f, max);
      if (piece.empty()) break;
      fuzz::check(piece.size() <= max, "a piece is at most the length asked for");
      const std::size_t lf = piece.find('\n');
      fuzz::check(lf == std::string::npos || lf == piece.size() - 1, "a piece ends at its first line feed");
      joined += piece;
    }
    fuzz::check(joined == fuzz::text_mode(file), "the pieces are the file's text, in order");
  }

  fuzz::ConsoleSystem cs;
  auto& term = cs.term;
  auto& con = cs.con;
  auto& sys = cs.sys;
  sys->bbbs.bulletin_dir = dir.dir();
  // The number, "continuous" at the first prompt, the exit key.
  term->push_keys("1\rc ");
  std::lock_guard<tarn::platform::ScreenLock> hold(sys->screen_lock);
  tarn::show_bulletin(*sys);
  const tarn::console::Screen& s = con->screen;
  fuzz::check(s.x() >= 0 && s.x() < s.width() && s.y() >= 0 && s.y() < s.height(),
              "the cursor stays on the screen");
  return 0;
}
