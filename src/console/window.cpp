/*
 * Draws pop-up windows straight into the shared Screen and puts back what they covered. create
 * reserves a slot and hands out its index as the handle; open saves the cells beneath, draws the
 * frame and blanks the interior; close restores the saved cells. An open window's text lives in
 * the screen cells, not in its slot. The stack of open handles, bottom first, decides the shown
 * cursor and the order in which redraw_beneath lifts windows. Overlapping windows must close top
 * first, or a restore overwrites the one above.
 */
#include "console/window.h"

#include "platform/format.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace tarn::console {

namespace {

// Double-line box characters of code page 850.
constexpr std::uint8_t kTopLeft = 0xC9, kTopRight = 0xBB, kBottomLeft = 0xC8, kBottomRight = 0xBC,
                       kHorizontal = 0xCD, kVertical = 0xBA;

bool on_screen(const Screen& s, int x, int y) { return x >= 0 && y >= 0 && x < s.width() && y < s.height(); }

// Windows may reach past the screen edge, so their drawing is clipped here cell by cell.
void put_cell(Screen& s, int x, int y, Cell c) {
  if (on_screen(s, x, y)) s.at(x, y) = c;
}

}  // namespace

Windows::Windows(Screen& screen, int capacity) : screen_(screen), slots_(static_cast<size_t>(std::max(capacity, 0))) {}

int Windows::create(int left, int top, int right, int bottom, Border border, std::uint8_t border_attr,
                    std::uint8_t text_attr) {
  // A window without an interior could take no text.
  if (right < left || bottom < top) return -1;
  // The lowest free slot is reused, so a handle kept after destroy may come to name another
  // window.
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (s.used) continue;
    s = Slot{};
    s.used = true;
    s.left = left;
    s.top = top;
    s.right = right;
    s.bottom = bottom;
    s.border = border;
    s.border_attr = border_attr;
    s.text_attr = text_attr;
    return static_cast<int>(i);
  }
  return -1;
}

void Windows::open(int handle) {
  if (handle < 0 || handle >= capacity() || !slots_[static_cast<size_t>(handle)].used) return;
  Slot& s = slots_[static_cast<size_t>(handle)];
  if (s.opened) return;
  // The interior runs from left to right inclusive and the frame lies one cell outside: an
  // interior of columns 5 to 75 saves columns 4 to 76.
  const int pad = s.border == Border::None ? 0 : 1;
  // What lies beneath the whole window, border included, as far as it is on
  // the screen.
  s.save_left = std::max(s.left - pad, 0);
  s.save_top = std::max(s.top - pad, 0);
  s.save_right = std::min(s.right + pad, screen_.width() - 1);
  s.save_bottom = std::min(s.bottom + pad, screen_.height() - 1);
  s.saved.clear();
  for (int y = s.save_top; y <= s.save_bottom; ++y)
    for (int x = s.save_left; x <= s.save_right; ++x) s.saved.push_back(screen_.at(x, y));

  if (s.border == Border::Double) {
    const int l = s.left - 1, r = s.right + 1, t = s.top - 1, b = s.bottom + 1;
    for (int x = s.left; x <= s.right; ++x) {
      put_cell(screen_, x, t, {kHorizontal, s.border_attr});
      put_cell(screen_, x, b, {kHorizontal, s.border_attr});
    }
    for (int y = s.top; y <= s.bottom; ++y) {
      put_cell(screen_, l, y, {kVertical, s.border_attr});
      put_cell(screen_, r, y, {kVertical, s.border_attr});
    }
    put_cell(screen_, l, t, {kTopLeft, s.border_attr});
    put_cell(screen_, r, t, {kTopRight, s.border_attr});
    put_cell(screen_, l, b, {kBottomLeft, s.border_attr});
    put_cell(screen_, r, b, {kBottomRight, s.border_attr});
  }
  for (int y = s.top; y <= s.bottom; ++y)
    for (int x = s.left; x <= s.right; ++x) put_cell(screen_, x, y, {' ', s.text_attr});
  s.px = 0;
  s.py = 0;
  s.opened = true;
  stack_.push_back(handle);
  update_cursor();
}

void Windows::write(int handle, std::string_view text) { put_text(handle, text, false); }

void Windows::write_glyphs(int handle, std::string_view bytes) { put_text(handle, bytes, true); }

void Windows::put_text(int handle, std::string_view text, bool glyphs) {
  if (handle < 0 || handle >= capacity() || !slots_[static_cast<size_t>(handle)].used) return;
  Slot& s = slots_[static_cast<size_t>(handle)];
  const int w = s.right - s.left + 1;
  const int h = s.bottom - s.top + 1;
  // Goes to the start of the next row. From the last row the position stays there and the interior
  // scrolls instead; an unopened window has nothing on the screen to move.
  auto next_row = [&] {
    s.px = 0;
    if (++s.py < h) return;
    s.py = h - 1;
    if (!s.opened) return;
    // The interior scrolls up one row; rows off the screen read as blanks.
    for (int y = s.top; y < s.bottom; ++y)
      for (int x = s.left; x <= s.right; ++x) {
        Cell below = on_screen(screen_, x, y + 1) ? screen_.at(x, y + 1) : Cell{' ', s.text_attr};
        put_cell(screen_, x, y, below);
      }
    for (int x = s.left; x <= s.right; ++x) put_cell(screen_, x, s.bottom, {' ', s.text_attr});
  };
  for (char c : text) {
    if (c == '\n' && !glyphs) {
      next_row();
    } else {
      if (s.opened) put_cell(screen_, s.left + s.px, s.top + s.py, {static_cast<std::uint8_t>(c), s.text_attr});
      // Wrapping at once keeps px in 0 to w - 1: in a window 10 wide the tenth character leaves px
      // at 0 on a fresh row.
      if (++s.px >= w) next_row();
    }
  }
  update_cursor();
}

// Undoes the move of one character, wrap included: from column 0 it goes to the last column of the
// row above, and at 0, 0 it stays. The cell itself is not erased.
void Windows::step_back(int handle) {
  if (handle < 0 || handle >= capacity() || !slots_[static_cast<size_t>(handle)].used) return;
  Slot& s = slots_[static_cast<size_t>(handle)];
  if (s.px > 0) {
    --s.px;
  } else if (s.py > 0) {
    --s.py;
    s.px = s.right - s.left;
  }
  update_cursor();
}

void Windows::close(int handle) {
  if (handle < 0 || handle >= capacity() || !slots_[static_cast<size_t>(handle)].used) return;
  Slot& s = slots_[static_cast<size_t>(handle)];
  if (!s.opened) return;
  // The screen may have shrunk since the window opened: put back only what
  // still fits.
  put_cells(s, s.saved);
  s.saved.clear();
  s.opened = false;
  stack_.erase(std::remove(stack_.begin(), stack_.end(), handle), stack_.end());
  update_cursor();
}

// Cells off the screen are filled with a default Cell, so the result has one entry for every place
// in the saved rectangle, as put_cells expects.
std::vector<Cell> Windows::take_cells(const Slot& s) const {
  std::vector<Cell> cells;
  for (int y = s.save_top; y <= s.save_bottom; ++y)
    for (int x = s.save_left; x <= s.save_right; ++x) cells.push_back(on_screen(screen_, x, y) ? screen_.at(x, y) : Cell{});
  return cells;
}

void Windows::put_cells(const Slot& s, const std::vector<Cell>& cells) {
  size_t i = 0;
  // i counts clipped cells too, which keeps the list in step with the rectangle after the screen
  // has shrunk.
  for (int y = s.save_top; y <= s.save_bottom; ++y)
    for (int x = s.save_left; x <= s.save_right; ++x, ++i) put_cell(screen_, x, y, cells[i]);
}

void Windows::redraw_beneath(const std::function<void()>& draw) {
  // The windows come off top first, each leaving what it had saved, so that
  // the screen beneath them all is bare; they go back bottom first.
  std::vector<std::vector<Cell>> shown(stack_.size());
  for (size_t i = stack_.size(); i-- > 0;) {
    Slot& s = slots_[static_cast<size_t>(stack_[i])];
    shown[i] = take_cells(s);
    put_cells(s, s.saved);
  }
  const int x = screen_.x(), y = screen_.y();
  const std::uint8_t attr = screen_.attr();
  // draw must leave the set of open windows alone, since shown is matched to stack_ by index.
  draw();
  screen_.move(x, y);
  screen_.set_attr(attr);
  for (size_t i = 0; i < stack_.size(); ++i) {
    Slot& s = slots_[static_cast<size_t>(stack_[i])];
    // The fresh cells are saved before the window goes back. For an upper window they include the
    // lower ones already redrawn, so closing it later uncovers those.
    s.saved = take_cells(s);
    put_cells(s, shown[i]);
  }
  update_cursor();
}

void Windows::destroy(int handle) {
  if (handle < 0 || handle >= capacity() || !slots_[static_cast<size_t>(handle)].used) return;
  // close must come first, while the slot still holds the cells to put back.
  close(handle);
  slots_[static_cast<size_t>(handle)] = Slot{};
}

int Windows::count() const {
  return static_cast<int>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.used; }));
}

int Windows::pos_x(int handle) const {
  if (handle < 0 || handle >= capacity()) return -1;
  const Slot& s = slots_[static_cast<size_t>(handle)];
  return s.left + s.px;
}

int Windows::pos_y(int handle) const {
  if (handle < 0 || handle >= capacity()) return -1;
  const Slot& s = slots_[static_cast<size_t>(handle)];
  return s.top + s.py;
}

// The latest opened window still on the stack gets the cursor; with none open, the screen's own
// cursor counts again.
void Windows::update_cursor() {
  if (stack_.empty()) {
    screen_.set_shown_cursor(std::nullopt);
    return;
  }
  screen_.set_shown_cursor(std::make_pair(pos_x(stack_.back()), pos_y(stack_.back())));
}

}  // namespace tarn::console
