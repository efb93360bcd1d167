// A System with a headless 80 x 25 console and retries that do not pause,
// on the heap (the fuzz targets run many inputs in one process).
#pragma once

#include <memory>

#include "console/console.h"
#include "core/state.h"

namespace fuzz {

struct ConsoleSystem {
  ConsoleSystem()
      : term(std::make_unique<tarn::console::HeadlessTerminal>(80, 25)),
        con(std::make_unique<tarn::console::Console>(*term)),
        sys(std::make_unique<tarn::System>()) {
    sys->console = con.get();
    con->lock = &sys->screen_lock;
    sys->sleep = [](int) {};
  }
  std::unique_ptr<tarn::console::HeadlessTerminal> term;
  std::unique_ptr<tarn::console::Console> con;
  std::unique_ptr<tarn::System> sys;
};

}  // namespace fuzz
