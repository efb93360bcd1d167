// The console: the screen model, its pop-up windows and the terminal that
// shows it. Used only by the thread that holds the screen lock.
#pragma once

#include "console/screen.h"
#include "console/terminal.h"
#include "console/window.h"

namespace tarn::console {

struct Console {
  explicit Console(Terminal& t) : terminal(&t), screen(t.width(), t.height()), windows(screen, 3) {}

  Terminal* terminal;
  Screen screen;
  Windows windows;

  // Shows the model on the terminal.
  void refresh() { terminal->present(screen); }
  // One key code: without waiting (kNoKey when none), or waiting (the screen
  // is refreshed first; kEndOfInput at the end of input).
  int read_key(bool wait) {
    if (wait) refresh();
    return terminal->read_key(wait ? -1 : 0);
  }
  int width() const { return screen.width(); }
  int height() const { return screen.height(); }
};

}  // namespace tarn::console
