// Process signals. Handlers do only async-signal-safe work. Every signal
// whose default action ends the process is caught:
//   - the interrupt (SIGINT, SIGTERM, SIGHUP) and the other ending signals
//     nobody here uses (SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
//     SIGSTKFLT, the real-time signals): a byte into a self-pipe, acted on by
//     an ordinary watcher thread, which runs the program's exit;
//   - the signals that dump core (SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE,
//     SIGILL, SIGTRAP, SIGSYS, SIGXCPU): the terminal and ending steps below
//     run in the handler, then the signal takes its earlier action;
//   - SIGTSTP: the terminal is given back, the process stops, and after
//     SIGCONT the terminal is taken again and the wake-up is sent.
// SIGUSR1 is the wake-up that cuts a tick sleep short (sent by another
// process; this one wakes itself through send_wake); SIGPIPE and SIGXFSZ
// are ignored (a write then fails instead, and is handled as one).
#pragma once

#include <poll.h>

#include <functional>

namespace tarn::platform {

// Installs the handlers and starts the watcher thread, which calls
// `on_ending` once, on its own thread, with the signal that arrived.
void install_signal_handlers(std::function<void(int sig)> on_ending);

// Steps the handlers run; each must be async-signal-safe, and each may be
// null. `give_back` puts the terminal's modes back as the shell had them
// (before a stop or the end); `take_again` takes the terminal again after a
// stop and asks for a full repaint.
void set_terminal_steps(void (*give_back)(), void (*take_again)());
// `last_step` runs before a core-dumping signal's action (the presence
// record cleared).
void set_ending_step(void (*last_step)());

// Guards the terminal before the watcher exists (the start-up key wait):
// the stop and core-dumping signals get their handlers, the wake-up its own,
// SIGPIPE and SIGXFSZ are ignored, and every other ending signal runs the
// steps, then its default action. Done by
// install_signal_handlers as well; calling it again does no harm.
void guard_terminal_signals();

// Ends the process by `sig`'s default action (the exit's work done).
[[noreturn]] void end_by_signal(int sig);

// Whether `sig` is the interrupt (SIGINT, SIGTERM or SIGHUP).
bool is_interrupt(int sig);

// Keeps the asynchronous signals off the calling thread (workers call it
// first), so that the main thread takes them and its waits are cut short.
void keep_signals_off_this_thread();

// Wakes this process's sleep as the wake-up signal does.
void send_wake();

// Sleeps up to `ms` milliseconds; a wake-up (or, when `also_fd` is not -1,
// input becoming readable on that descriptor) ends the sleep early. Wake-ups
// that arrived before the call end it at once. Returns true when woken early.
// With `any_signal` every signal caught meanwhile ends it too (a terminal
// resize, which the console library hears by its own signal).
bool sleep_or_wake(int ms, int also_fd = -1, bool any_signal = false);

// Raises the interrupt signal in this process (Ctrl-C typed at the keyboard).
void raise_interrupt();

// poll(2) over `fds` for at most `timeout_ms` (negative: without end). A
// signal that cuts the poll short starts it again for what is left of the
// time, unless `return_on_signal`: then it gives -1 with errno EINTR. Gives
// poll's result (0 once the time is up).
int poll_until(pollfd* fds, nfds_t count, int timeout_ms, bool return_on_signal = false);

}  // namespace tarn::platform
