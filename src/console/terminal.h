// What shows the screen model and supplies the keys: the ncursesw terminal,
// or a headless stand-in with a scripted keyboard for tests.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "console/screen.h"

namespace tarn::console {

// Key codes as the programs read them: 0..255 for one code; cursor and
// function keys arrive as two codes, 0 and then the scan code.
constexpr int kNoKey = -1;       // nothing waiting (non-blocking read, timeout)
constexpr int kEndOfInput = -2;  // standard input closed: a blocking read returns this

// Scan codes of the two-code keys.
namespace scan {
constexpr int F1 = 59, F2 = 60, F3 = 61, F4 = 62, F5 = 63, F6 = 64, F7 = 65, F8 = 66,
              F9 = 67, F10 = 68, Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77,
              End = 79, Down = 80, PgDn = 81, Insert = 82, Delete = 83;
}

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Size of the terminal in cells.
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Sends what changed since the last call.
  virtual void present(const Screen& screen) = 0;
  // Next key code. timeout_ms 0: do not wait; -1: wait for a key (returns
  // kEndOfInput at the end of input instead of blocking for ever); more:
  // wait up to that long (kNoKey when none came).
  // Ctrl-C raises the interrupt signal instead of being returned.
  virtual int read_key(int timeout_ms) = 0;
  // The next present sends every cell, whatever the terminal is believed to
  // show: for when something else wrote onto it.
  virtual void repaint_all() {}
  // True once after the terminal was resized; the new size is then in
  // width() and height().
  virtual bool take_resize() { return false; }
  // Puts the terminal's modes back (echo, line editing, cursor). Safe to call
  // more than once; `clear` also clears the terminal.
  virtual void restore(bool clear) { (void)clear; }
  // Puts the terminal's modes back without going through the screen code,
  // for when another thread may be inside it (an interrupt while a key wait
  // holds the screen); the screen stays as it is.
  virtual void release() {}
  // Descriptor that becomes readable when a key arrives, or -1.
  virtual int input_fd() const { return -1; }
};

// Headless terminal: a fixed size, a scripted keyboard, and a count of
// presents. When the script is exhausted a read that may wait (with or
// without a time limit) returns kEndOfInput and one that may not kNoKey.
class HeadlessTerminal : public Terminal {
 public:
  HeadlessTerminal(int width = 80, int height = 25) : width_(width), height_(height) {}
  int width() const override { return width_; }
  int height() const override { return height_; }
  void present(const Screen& screen) override;
  int read_key(int timeout_ms) override;
  bool take_resize() override;
  void restore(bool clear) override;
  void repaint_all() override { ++repaints; }

  // Script: plain codes, or a two-code key by its scan code.
  void push_key(int code) { keys_.push_back(code); }
  void push_keys(const char* text);  // each byte one code
  void push_scan(int scan_code) { keys_.push_back(0); keys_.push_back(scan_code); }
  void resize(int width, int height);
  std::size_t pending_keys() const { return keys_.size(); }

  int presents = 0;
  int restores = 0;
  int repaints = 0;
  Screen last_presented{1, 1};

 private:
  int width_;
  int height_;
  bool resized_ = false;
  std::deque<int> keys_;
};

// The ncursesw terminal on standard input and output. Returns null when
// standard output is not a terminal that curses can drive.
std::unique_ptr<Terminal> make_curses_terminal();

// Why the terminal that TERM names cannot show the console, as one line for
// standard error; empty when it can. The console needs cursor addressing: a
// terminal without it (TERM=dumb, a hardcopy terminal) would stay blank.
std::string terminal_refusal();

}  // namespace tarn::console
