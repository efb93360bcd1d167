// The ncursesw backend: shows the screen model cell by cell (only what
// changed) and turns curses keys into the two-code key scheme.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <clocale>
#include <cstring>
#include <cwchar>
#include <deque>
#include <string>
#include <vector>

#include "console/cp850.h"
#include "console/term_map.h"
#include "console/terminal.h"
#include "platform/signals.h"

namespace tarn::console {

namespace {

// The shell's terminal modes, and the console's own once curses has set
// them up; the signal steps switch between the two.
termios g_saved_modes{};
termios g_program_modes{};
// The terminal's keypad-off and keypad-on strings (rmkx and smkx), taken
// from terminfo when the terminal is set up, for the signal steps: a
// process that ends or stops without curses must still give the cursor keys
// their normal mode back, or the shell's arrows arrive as ESC O A.
struct KeypadString {
  char bytes[64];
  std::size_t size;
};
KeypadString g_keypad_off{};
KeypadString g_keypad_on{};
void write_keypad(const KeypadString& k) {
  if (k.size == 0) return;
  ssize_t ignored = ::write(STDOUT_FILENO, k.bytes, k.size);
  (void)ignored;
}
// Fills both from the loaded description (defined below).
void take_keypad_strings(SCREEN* scr);

// Set by a return from a stop: the next present (or a key wait) repaints
// every cell, whatever the terminal shows now.
std::atomic<bool> g_repaint_asked{false};

// Gives the terminal its saved modes back without curses (defined below).
void release_modes(int x, int y);

// Terminfo work, defined at the end of this file, after <term.h> (whose
// capability macros would clash with ordinary names here).
void drop_alternate_screen(SCREEN* scr);
void place_cursor_after_exit(SCREEN* scr, int x, int y);

// The codes terminfo gives the extended key names (defined below).
std::vector<std::pair<int, int>> resolve_extended_keys(SCREEN* scr);

constexpr int kCtrlC = 3;

// Stand-in for a glyph the terminal cannot show in one cell.
wchar_t display_glyph(std::uint8_t byte) {
  const char32_t u = cp850_to_unicode(byte);
  if (u < 0x80) return static_cast<wchar_t>(u);
  if (::wcwidth(static_cast<wchar_t>(u)) == 1) return static_cast<wchar_t>(u);
  if (u == 0xA0) return L' ';  // no-break space
  if (u == 0xAD) return L'-';  // soft hyphen
  return L'?';
}

class CursesTerminal final : public Terminal {
 public:
  explicit CursesTerminal(SCREEN* scr) : scr_(scr) {
    getmaxyx(stdscr, height_, width_);
    for (int b = 0; b < 256; ++b) glyphs_[static_cast<size_t>(b)] = display_glyph(static_cast<std::uint8_t>(b));
    colours_ = has_colors() ? COLORS : 0;
    extended_ = resolve_extended_keys(scr);
  }
  ~CursesTerminal() override {
    restore(false);
    delscreen(scr_);
  }
  CursesTerminal(const CursesTerminal&) = delete;
  CursesTerminal& operator=(const CursesTerminal&) = delete;

  int width() const override { return width_; }
  int height() const override { return height_; }
  void present(const Screen& screen) override;
  int read_key(int timeout_ms) override;
  bool take_resize() override {
    bool r = resized_;
    resized_ = false;
    return r;
  }
  void restore(bool clear) override;
  void release() override;
  void repaint_all() override {
    if (active_) clearok(curscr, TRUE);
  }
  int input_fd() const override { return STDIN_FILENO; }

 private:
  struct Ink {
    attr_t attrs = A_NORMAL;
    short pair = 0;
  };
  const Ink& ink(std::uint8_t attr);
  short pair_for(int fg, int bg);
  bool escape_continues();
  bool input_closed() const;
  // Back from a stop: every cell goes out again at the next update, and the
  // cursor is set anew. True when there was such a return.
  bool take_repaint() {
    if (!g_repaint_asked.exchange(false)) return false;
    clearok(curscr, TRUE);
    curs_set(1);
    cursor_visible_ = -1;
    return true;
  }

  SCREEN* scr_;
  bool active_ = true;
  int width_ = 0;
  int height_ = 0;
  bool resized_ = false;
  std::deque<int> pending_;  // second codes of two-code keys
  // What the terminal was last given; a size change redraws everything.
  std::vector<Cell> shadow_;
  int shadow_w_ = 0;
  int shadow_h_ = 0;
  int cursor_visible_ = -1;
  // The model's cursor at the last present; read by restore(), which may run
  // on another thread.
  std::atomic<int> last_x_{0};
  std::atomic<int> last_y_{0};
  std::array<wchar_t, 256> glyphs_{};
  int colours_ = 0;
  std::vector<std::pair<int, int>> extended_;  // extended key codes and their scan codes
  std::array<Ink, 256> inks_{};
  std::array<bool, 256> ink_known_{};
  std::vector<short> pairs_ = std::vector<short>(256 * 256, 0);  // by fg * 256 + bg; 0 = none yet
  int next_pair_ = 1;
};

short CursesTerminal::pair_for(int fg, int bg) {
  if (fg < 0 || fg > 255 || bg < 0 || bg > 255) return 0;
  short& p = pairs_[static_cast<size_t>(fg * 256 + bg)];
  if (p != 0) return p;
  // Out of pairs: the terminal's default colours.
  if (next_pair_ >= COLOR_PAIRS || next_pair_ > 32767) return 0;
  if (init_pair(static_cast<short>(next_pair_), static_cast<short>(fg), static_cast<short>(bg)) == ERR) return 0;
  p = static_cast<short>(next_pair_++);
  return p;
}

const CursesTerminal::Ink& CursesTerminal::ink(std::uint8_t attr) {
  Ink& k = inks_[attr];
  if (ink_known_[attr]) return k;
  ink_known_[attr] = true;
  const TermInk look = attribute_ink(attr, colours_);
  k.attrs = (look.bold ? A_BOLD : A_NORMAL) | (look.reverse ? A_REVERSE : A_NORMAL);
  if (look.fg >= 0) k.pair = pair_for(look.fg, look.bg);
  return k;
}

void CursesTerminal::present(const Screen& screen) {
  if (!active_) return;
  take_repaint();
  const int w = screen.width(), h = screen.height();
  const bool full = w != shadow_w_ || h != shadow_h_;
  if (full) {
    werase(stdscr);
    shadow_.assign(static_cast<size_t>(w) * static_cast<size_t>(h), Cell{});
    shadow_w_ = w;
    shadow_h_ = h;
  }
  const int cols = std::min(w, width_), rows = std::min(h, height_);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const Cell& c = screen.at(x, y);
      Cell& old = shadow_[static_cast<size_t>(y * w + x)];
      if (!full && c == old) continue;
      old = c;
      const Ink& k = ink(c.attr);
      wchar_t text[2] = {glyphs_[c.ch], L'\0'};
      cchar_t cc;
      setcchar(&cc, text, k.attrs, k.pair, nullptr);
      // At the bottom-right cell curses cannot advance the cursor and says
      // ERR; the cell is stored all the same and the terminal does not scroll.
      mvwadd_wch(stdscr, y, x, &cc);
    }
  }
  last_x_ = std::min(screen.x(), width_ - 1);
  last_y_ = std::min(screen.y(), height_ - 1);
  const auto pos = screen.shown_cursor();
  const bool show = pos && pos->first >= 0 && pos->second >= 0 && pos->first < cols && pos->second < rows;
  if (show) wmove(stdscr, pos->second, pos->first);
  leaveok(stdscr, show ? FALSE : TRUE);
  if (!show && cursor_visible_ != 0) {
    curs_set(0);
    cursor_visible_ = 0;
  }
  wnoutrefresh(stdscr);
  doupdate();
  if (show && cursor_visible_ != 1) {
    curs_set(1);
    cursor_visible_ = 1;
  }
}

// Standard input is at its end when the terminal hung up, or when it reads
// as readable with nothing to read.
bool CursesTerminal::input_closed() const {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (::poll(&p, 1, 0) < 0) return errno != EINTR && errno != EAGAIN;
  if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  int available = 0;
  return (p.revents & POLLIN) != 0 && ::ioctl(STDIN_FILENO, FIONREAD, &available) == 0 && available == 0;
}

int CursesTerminal::read_key(int timeout_ms) {
  if (!pending_.empty()) {
    int k = pending_.front();
    pending_.pop_front();
    return k;
  }
  if (!active_) return kEndOfInput;
  const bool blocking = timeout_ms < 0;
  wtimeout(stdscr, blocking ? -1 : timeout_ms);
  // A blocking read that fails again and again in a short time, although the
  // input looks open, is taken as the end of input rather than spun on.
  using Clock = std::chrono::steady_clock;
  Clock::time_point burst_start = Clock::now();
  int failures = 0;
  for (;;) {
    wint_t ch = 0;
    const int r = wget_wch(stdscr, &ch);
    if (r == ERR) {
      if (input_closed()) return kEndOfInput;
      if (!blocking) return kNoKey;
      // Back from a stop while a key is awaited: show what there is.
      if (take_repaint()) {
        wnoutrefresh(stdscr);
        doupdate();
      }
      // A signal (the wake-up) cuts a blocking read short: wait again.
      const Clock::time_point now = Clock::now();
      if (now - burst_start > std::chrono::seconds(1)) {
        burst_start = now;
        failures = 0;
      }
      if (++failures >= 100) return kEndOfInput;
      continue;
    }
    if (r == KEY_CODE_YES) {
      if (ch == static_cast<wint_t>(KEY_RESIZE)) {
        getmaxyx(stdscr, height_, width_);
        resized_ = true;
        shadow_w_ = 0;  // everything is drawn again at the next present
        if (!blocking) return kNoKey;
        // Nobody presents while this read waits: show what there is at the
        // new size.
        clearok(curscr, TRUE);
        wnoutrefresh(stdscr);
        doupdate();
        continue;
      }
      const KeyCodes codes = translate_function_key(static_cast<int>(ch), extended_);
      if (codes.count == 0) continue;
      if (codes.count == 2) pending_.push_back(codes.second);
      return codes.first;
    }
    if (ch == kCtrlC) {
      platform::raise_interrupt();
      if (!blocking) return kNoKey;
      continue;
    }
    if (ch == 27 && escape_continues()) {
      // Alt with a key, or a sequence the terminal description does not
      // know: a two-code key that no command uses.
      pending_.push_back(0);
      return 0;
    }
    const int k = translate_char(static_cast<char32_t>(ch));
    if (k != kNoKey) return k;
  }
}

// After an Esc: true when more input follows at once (it is then read and
// dropped). A second Esc is left waiting, so Esc pressed twice stays two
// Escs.
bool CursesTerminal::escape_continues() {
  wtimeout(stdscr, 0);
  wint_t next = 0;
  int r = wget_wch(stdscr, &next);
  if (r == ERR) return false;
  if (r == OK && next == 27) {
    unget_wch(static_cast<wchar_t>(next));
    return false;
  }
  while (wget_wch(stdscr, &next) != ERR) {
  }
  return true;
}

void CursesTerminal::release() {
  if (!active_) return;
  release_modes(last_x_.load(), last_y_.load());
}

void CursesTerminal::restore(bool clear) {
  if (!active_) return;
  active_ = false;
  // The terminal is the shell's again: a stop from here on leaves it alone.
  platform::set_terminal_steps(nullptr, nullptr);
  if (clear) {
    wclear(stdscr);
    wrefresh(stdscr);
  }
  curs_set(1);
  endwin();
  // The shell goes on where the console's cursor was (the top-left after a
  // clear), not on the bottom row where curses leaves it, so that nothing
  // scrolls away.
  place_cursor_after_exit(scr_, clear ? 0 : last_x_.load(), clear ? 0 : last_y_.load());
}

// Signal steps (async-signal-safe): the modes back, plain colours and a
// visible cursor on a fresh line; and after a stop the console's modes again.
void give_terminal_back() {
  write_keypad(g_keypad_off);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
  static const char kReset[] = "\033[0m\033[?25h\r\n";
  ssize_t ignored = ::write(STDOUT_FILENO, kReset, sizeof kReset - 1);
  (void)ignored;
}

void take_terminal_again() {
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_program_modes);
  write_keypad(g_keypad_on);
  g_repaint_asked.store(true);
}

void release_modes(int x, int y) {
  write_keypad(g_keypad_off);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
  char seq[64];
  int n = std::snprintf(seq, sizeof seq, "\033[0m\033[?25h\033[%d;%dH", y + 1, x + 1);
  if (n > 0) {
    ssize_t ignored = ::write(STDOUT_FILENO, seq, static_cast<std::size_t>(n));
    (void)ignored;
  }
}

// Ctrl-C raises the interrupt signal in the terminal itself, so that it ends
// the process at once whatever the console is doing (a view that waits for
// its reader reads no key). Only the interrupt character is kept: quit and
// suspend stay off, as raw mode had them. Given to curses as its program
// mode, so that it puts it back after a resize or a resume.
void interrupt_from_the_terminal() {
  termios t{};
  if (::tcgetattr(STDIN_FILENO, &t) != 0) return;
  t.c_lflag |= ISIG;
  t.c_cc[VINTR] = 3;  // Ctrl-C
  t.c_cc[VQUIT] = _POSIX_VDISABLE;
  t.c_cc[VSUSP] = _POSIX_VDISABLE;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0) def_prog_mode();
}

}  // namespace

std::unique_ptr<Terminal> make_curses_terminal() {
  if (!::isatty(STDOUT_FILENO) || !::isatty(STDIN_FILENO)) return nullptr;
  // Character handling only: numbers and times keep their C forms.
  std::setlocale(LC_CTYPE, "");
  if (::tcgetattr(STDIN_FILENO, &g_saved_modes) != 0) return nullptr;
  // Before curses starts, so that it leaves the stop signal to us.
  platform::guard_terminal_signals();
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  SCREEN* scr = newterm(nullptr, stdout, stdin);
  if (scr == nullptr) return nullptr;
  set_term(scr);
  drop_alternate_screen(scr);
  take_keypad_strings(scr);
  raw();
  interrupt_from_the_terminal();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  set_escdelay(25);
  // Output is never put off for keys typed ahead (curses would poll the
  // input at every update to find them): the screen is small and the loop
  // reads every key right after it.
  typeahead(-1);
  if (has_colors()) {
    start_color();
    // Every cell gets a colour pair of its own; the terminal's default
    // colours only mean that the end does not repaint the bottom row.
    use_default_colors();
  }
  ::tcgetattr(STDIN_FILENO, &g_program_modes);
  platform::set_terminal_steps(give_terminal_back, take_terminal_again);
  return std::make_unique<CursesTerminal>(scr);
}

}  // namespace tarn::console

// <term.h> last: its capability names are macros.
#include <term.h>

namespace tarn::console {
namespace {

int put_stdout(int c) { return std::putchar(c); }

char* capability(SCREEN* scr, const char* name) {
  char* s = tigetstr_sp(scr, name);
  return s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

// The console stays on the terminal's main screen, so that what it showed
// last is still there after an interrupt exit. Curses has already queued the
// switch to the alternate screen while it started: that is sent, the switch
// back follows, and both strings are emptied in the loaded terminal
// description so that neither a resume nor the end sends them again.
void drop_alternate_screen(SCREEN* scr) {
  char* enter = capability(scr, "smcup");
  char* leave = capability(scr, "rmcup");
  const std::string back = leave != nullptr ? leave : "";
  if (enter != nullptr) enter[0] = '\0';
  if (leave != nullptr) leave[0] = '\0';
  doupdate();
  if (back.empty()) return;
  // Back on the main screen the cursor is wherever the shell left it; a clear
  // puts it at the top-left, where curses believes it is.
  const char* clear = capability(scr, "clear");
  std::fflush(stdout);
  tputs(back.c_str(), 1, put_stdout);
  if (clear != nullptr) tputs(clear, 1, put_stdout);
  std::fflush(stdout);
  clearok(curscr, TRUE);
}

std::vector<std::pair<int, int>> resolve_extended_keys(SCREEN* scr) {
  std::vector<std::pair<int, int>> codes;
  for (const ExtendedKey& k : extended_keys()) {
    const char* sequence = capability(scr, k.name);
    if (sequence == nullptr || *sequence == '\0') continue;
    const int code = key_defined_sp(scr, sequence);
    if (code > 0) codes.emplace_back(code, k.scan);
  }
  return codes;
}

// A capability's bytes for a plain write(): without its padding ($<...>),
// which only curses' own output routine turns into delays; empty when the
// terminal has none or it does not fit.
void copy_plain(const char* cap, KeypadString& to) {
  to.size = 0;
  if (cap == nullptr) return;
  std::size_t n = 0;
  for (const char* p = cap; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    if (n == sizeof to.bytes) return;
    to.bytes[n++] = *p;
  }
  to.size = n;
}

void take_keypad_strings(SCREEN* scr) {
  copy_plain(capability(scr, "rmkx"), g_keypad_off);
  copy_plain(capability(scr, "smkx"), g_keypad_on);
}

// Puts the terminal's cursor at (x, y) once curses has let go of it.
void place_cursor_after_exit(SCREEN* scr, int x, int y) {
  const char* address = capability(scr, "cup");
  if (address == nullptr || *address == '\0') return;
  const char* to = tiparm(address, y, x);
  if (to == nullptr) return;
  std::fflush(stdout);
  tputs(to, 1, put_stdout);
  std::fflush(stdout);
}

}  // namespace

std::string terminal_refusal() {
  const char* term = std::getenv("TERM");
  const std::string need =
      "the console needs a terminal with cursor addressing (such as xterm-256color, linux or tmux-256color)";
  if (term == nullptr || *term == '\0') return "tarn: TERM is not set; " + need;
  const std::string named = std::string("tarn: TERM=") + term;
  int err = 0;
  if (setupterm(term, STDOUT_FILENO, &err) != OK) {
    return named + (err == -1 ? " cannot be looked up: no terminal database; " : " is not in the terminal database; ") +
           need;
  }
  const char* address = tigetstr("cup");
  const bool addressable = address != nullptr && address != reinterpret_cast<char*>(-1) && *address != '\0' &&
                           tigetflag("hc") <= 0;
  del_curterm(cur_term);
  return addressable ? std::string() : named + " has no cursor addressing; " + need;
}

}  // namespace tarn::console
