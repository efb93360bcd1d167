// Pop-up windows over the screen model: an interior rectangle, a border drawn
// just outside it, a border and a text attribute, and a writing position of
// their own that starts at the interior's top-left and wraps at its right
// edge. Opening saves what is beneath and draws the window; closing puts it
// back. A fixed number of windows can exist at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "console/screen.h"

namespace tarn::console {

enum class Border { None, Double };

class Windows {
 public:
  Windows(Screen& screen, int capacity);

  // Returns a handle, or -1 when `capacity` windows already exist.
  int create(int left, int top, int right, int bottom, Border border, std::uint8_t border_attr,
             std::uint8_t text_attr);
  void open(int handle);
  // Writes at the window's position in its text attribute; wraps at the
  // interior's right edge; at the bottom-right the interior scrolls up.
  // '\n' moves to the start of the next interior row.
  void write(int handle, std::string_view text);
  // Same, but every byte is drawn as its glyph, line feed included: for
  // texts taken from files.
  void write_glyphs(int handle, std::string_view bytes);
  // Steps the writing position back one place (to the end of the previous row
  // from the start of a row; nothing at the top-left).
  void step_back(int handle);
  void close(int handle);
  void destroy(int handle);
  // Runs `draw` on the screen as it is beneath the open windows, then puts
  // the windows back on top as they stood, each keeping what `draw` left
  // beneath it for its close. The screen's cursor and attribute are kept.
  void redraw_beneath(const std::function<void()>& draw);
  bool any_open() const { return !stack_.empty(); }

  int count() const;
  int capacity() const { return static_cast<int>(slots_.size()); }
  // Writing position of a window (screen coordinates).
  int pos_x(int handle) const;
  int pos_y(int handle) const;

 private:
  struct Slot {
    bool used = false;
    bool opened = false;
    int left = 0, top = 0, right = 0, bottom = 0;
    Border border = Border::None;
    std::uint8_t border_attr = 0x07, text_attr = 0x07;
    int px = 0, py = 0;  // writing position, relative to the interior
    std::vector<Cell> saved;
    int save_left = 0, save_top = 0, save_right = 0, save_bottom = 0;
  };
  void put_text(int handle, std::string_view text, bool glyphs);
  // The cells of a slot's saved rectangle as the screen has them now (off
  // the screen: blanks), and the same cells written back.
  std::vector<Cell> take_cells(const Slot& s) const;
  void put_cells(const Slot& s, const std::vector<Cell>& cells);
  void update_cursor();
  Screen& screen_;
  std::vector<Slot> slots_;
  std::vector<int> stack_;  // open windows, bottom to top
};

}  // namespace tarn::console
