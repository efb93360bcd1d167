/*
 * Keeps the console picture as a row-by-row cell grid with a cursor and a current attribute.
 * Writers draw at the cursor and move it on; except in put_clipped, filling the last column goes
 * through newline, which scrolls on the bottom row. The cursor thus stays inside the grid between
 * calls, and the writers index cells without checking.
 */
#include "console/screen.h"

#include "platform/format.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace tarn::console {

// cells_ is sized from the clamped width_ and height_, so those two must stay declared before it.
Screen::Screen(int width, int height)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      cells_(static_cast<size_t>(width_) * static_cast<size_t>(height_)) {}

void Screen::resize(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width == width_ && height == height_) return;
  ++clears_;
  std::vector<Cell> cells(static_cast<size_t>(width) * static_cast<size_t>(height));
  const int keep_w = std::min(width, width_);
  const int keep_h = std::min(height, height_);
  // at() still indexes by the old width_ here, so the members change only after the copy.
  for (int y = 0; y < keep_h; ++y)
    for (int x = 0; x < keep_w; ++x) cells[static_cast<size_t>(y * width + x)] = at(x, y);
  cells_ = std::move(cells);
  width_ = width;
  height_ = height;
  x_ = std::min(x_, width_ - 1);
  y_ = std::min(y_, height_ - 1);
}

void Screen::move(int x, int y) {
  x_ = std::clamp(x, 0, width_ - 1);
  y_ = std::clamp(y, 0, height_ - 1);
}

void Screen::scroll_up() {
  std::copy(cells_.begin() + width_, cells_.end(), cells_.begin());
  std::fill(cells_.end() - width_, cells_.end(), Cell{' ', attr_});
}

void Screen::newline() {
  x_ = 0;
  if (++y_ >= height_) {
    scroll_up();
    y_ = height_ - 1;
  }
}

void Screen::put(std::string_view bytes) {
  for (char c : bytes) {
    if (c == '\n') {
      newline();
    } else if (c == '\r') {
      x_ = 0;
    } else {
      at(x_, y_) = Cell{static_cast<std::uint8_t>(c), attr_};
      // Wrapping happens at once: on 80 columns, 80 characters and then a line feed leave a blank
      // row.
      if (++x_ >= width_) newline();
    }
  }
}

void Screen::put_glyphs(std::string_view bytes) {
  for (char c : bytes) {
    at(x_, y_) = Cell{static_cast<std::uint8_t>(c), attr_};
    if (++x_ >= width_) newline();
  }
}

void Screen::put_clipped(std::string_view bytes) {
  const std::size_t room = static_cast<std::size_t>(width_ - x_);
  // With width 80 and the cursor at 78, five bytes find room for 2: columns 78 and 79 are written
  // and the cursor stays on 79.
  const std::size_t n = bytes.size() < room ? bytes.size() : room;
  for (std::size_t i = 0; i < n; ++i) at(x_ + static_cast<int>(i), y_) = Cell{static_cast<std::uint8_t>(bytes[i]), attr_};
  x_ = std::min(x_ + static_cast<int>(n), width_ - 1);
}

void Screen::printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = platform::vformat(fmt, ap);
  va_end(ap);
  put(text);
}

void Screen::clear() {
  std::fill(cells_.begin(), cells_.end(), Cell{' ', attr_});
  ++clears_;
}

void Screen::clear_to_eol() {
  for (int x = x_; x < width_; ++x) at(x, y_) = Cell{' ', attr_};
}

std::string Screen::row_text(int y) const {
  std::string s(static_cast<size_t>(width_), ' ');
  for (int x = 0; x < width_; ++x) s[static_cast<size_t>(x)] = static_cast<char>(at(x, y).ch);
  return s;
}

std::string Screen::row_trimmed(int y) const {
  std::string s = row_text(y);
  // For an all-blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole string goes.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::optional<std::pair<int, int>> Screen::shown_cursor() const {
  if (shown_cursor_) return shown_cursor_;
  if (shape_.hidden) return std::nullopt;
  return std::make_pair(x_, y_);
}

}  // namespace tarn::console
