// The screen model: the one truth of what the console shows. A grid of cells,
// each a code page 850 byte and an 8-bit text attribute (background in the
// high nibble, foreground in the low nibble), a cursor, the current
// attribute, and the cursor shape. Writes behave as a text console's: they
// wrap at the last column and scroll at the bottom row (writing the
// bottom-right cell scrolls). Every drawing step writes here; the terminal
// backend shows it; tests read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::console {

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

struct CursorShape {
  int start = 6;
  int end = 7;
  bool hidden = false;
  bool operator==(const CursorShape&) const = default;
};

class Screen {
 public:
  explicit Screen(int width = 80, int height = 25);

  int width() const { return width_; }
  int height() const { return height_; }
  // New size; content kept from the top-left corner, cursor clamped.
  void resize(int width, int height);

  int x() const { return x_; }
  int y() const { return y_; }
  void move(int x, int y);  // clamped to the screen

  std::uint8_t attr() const { return attr_; }
  void set_attr(std::uint8_t a) { attr_ = a; }

  // Writes bytes at the cursor in the current attribute. '\n' moves to
  // column 0 of the next row, '\r' to column 0 of this row; every other byte
  // is drawn as its glyph. Writing the last column moves to the next row; on
  // the bottom row both scroll the screen up by one row.
  void put(std::string_view bytes);
  // Same, but every byte is drawn as its glyph, line feed and carriage
  // return included: for texts taken from files, which must not move the
  // cursor.
  void put_glyphs(std::string_view bytes);
  // Every byte as its glyph, from the cursor to the end of its row at most:
  // what does not fit is cut off, and nothing wraps or scrolls. The cursor
  // ends after the last cell written (on the last column when it is full).
  // For the bottom row, which a wrap would scroll away.
  void put_clipped(std::string_view bytes);
  void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  // Fills the whole screen with blanks in the current attribute; the cursor
  // does not move.
  void clear();
  // How often the screen was cleared or resized: what was drawn before a
  // change of this count is no longer on show.
  unsigned clears() const { return clears_; }
  // Fills from the cursor to the end of its row with blanks in the current
  // attribute; the cursor does not move.
  void clear_to_eol();

  const Cell& at(int x, int y) const { return cells_[static_cast<size_t>(y * width_ + x)]; }
  Cell& at(int x, int y) { return cells_[static_cast<size_t>(y * width_ + x)]; }
  // The bytes of one row (width() of them).
  std::string row_text(int y) const;
  // Same with trailing blanks removed.
  std::string row_trimmed(int y) const;

  CursorShape cursor_shape() const { return shape_; }
  void set_cursor_shape(CursorShape s) { shape_ = s; }

  // Where the terminal shows the text cursor: set while a pop-up window is
  // on top (its writing position); otherwise the cursor when not hidden.
  void set_shown_cursor(std::optional<std::pair<int, int>> pos) { shown_cursor_ = pos; }
  std::optional<std::pair<int, int>> shown_cursor() const;

 private:
  void newline();
  void scroll_up();
  int width_;
  int height_;
  std::vector<Cell> cells_;
  int x_ = 0;
  int y_ = 0;
  std::uint8_t attr_ = 0x07;
  unsigned clears_ = 0;
  CursorShape shape_;
  std::optional<std::pair<int, int>> shown_cursor_;
};

}  // namespace tarn::console
