// Process signals. Handlers do only async-signal-safe work: a byte into a
// self-pipe. The interrupt (SIGINT, SIGTERM, SIGHUP) is acted on by an
// ordinary watcher thread; SIGUSR1 is the wake-up that cuts a tick sleep short.
#pragma once

#include <functional>

namespace tarn::platform {

// Installs the handlers and starts the watcher thread, which calls
// `on_interrupt` once, on its own thread, when an interrupt signal arrives.
void install_signal_handlers(std::function<void()> on_interrupt);

// Sends the wake-up signal to this process.
void send_wake();

// Sleeps up to `ms` milliseconds; a wake-up (or, when `also_fd` is not -1,
// input becoming readable on that descriptor) ends the sleep early. Wake-ups
// that arrived before the call end it at once. Returns true when woken early.
// With `any_signal` every signal caught meanwhile ends it too (a terminal
// resize, which the console library hears by its own signal).
bool sleep_or_wake(int ms, int also_fd = -1, bool any_signal = false);

// Raises the interrupt signal in this process (Ctrl-C typed at the keyboard).
void raise_interrupt();

}  // namespace tarn::platform
