#include "messaging/node_person.h"

#include <cassert>
#include <mutex>
#include <utility>

#include "formats/activity_log.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/path.h"

namespace tarn {
namespace {

using platform::Access;
using platform::File;
using platform::Mode;
using platform::Share;

constexpr const char* kHelpReply[] = {
    "----------------- The Tarn/2 node person help ------------------",
    "Send me a message containing the keyword \"tipsoff\" and",
    "I will stop sending tips to you.",
    "",
    "Send me a message containing the keyword \"tipson\" and",
    "I will start sending tips to you.",
    "----------------------------------------------------------------",
};
constexpr const char* kUnknownReply[] = {
    "Stop mumbling! I can't understand one word you say! :)",
    "Try \"help\" to get more info about what I can do for you.",
};

// What the answer to one message works with.
struct Asker {
  int node;
  std::string name;  // login_name of the node
  const std::string& list_path;
};

void reply(System& sys, const Asker& a, std::string_view text) { send_node_message(sys, a.node, text, kMessageKind); }

void log_user(System& sys, const Asker& a, const char* what) {
  log_event(sys, platform::format("(user) %s: %s", a.name.c_str(), what));
}

// A link at the list's place is refused by tipsoff and tipson alike: the
// list is never read or written through it.
constexpr const char* kLinkRefused = "the no-tips list is a symbolic link and was left alone.";

// A caller the node table has no name for (not found in the user file):
// the list is not changed for them, which the log and the answer say.
constexpr const char* kNoNameReply = "Sorry, I don't know your name, so I cannot change your tips.";

void log_no_name(System& sys, const Asker& a, const char* what) {
  log_event(sys, platform::format("(user) on node %d, name unknown: tip sending not turned %s, no name for the "
                                  "no-tips list.",
                                  a.node, what));
}

void answer_tipsoff(System& sys, const Asker& a) {
  switch (list_file_add(a.list_path, a.name)) {
    case kListAdded:
      reply(sys, a, "No more tips for you! :)");
      log_user(sys, a, "tip sending turned off.");
      break;
    case kListHadName:
      reply(sys, a, "You are already on the notips-list!");
      break;
    case kListIsLink:
      reply(sys, a, "Sorry, I could not turn your tips off. Please try again later.");
      log_user(sys, a, (std::string("tip sending not turned off, ") + kLinkRefused).c_str());
      break;
    case kListNoName:
      reply(sys, a, kNoNameReply);
      log_no_name(sys, a, "off");
      break;
    default:
      log_user(sys, a, "tip sending not turned off, the no-tips list could not be written.");
      break;
  }
}

void answer_tipson(System& sys, const Asker& a) {
  switch (list_file_remove(a.list_path, a.name)) {
    case kListIsLink:
      reply(sys, a, "Sorry, I could not turn your tips on. Please try again later.");
      log_user(sys, a, (std::string("tip sending not turned on, ") + kLinkRefused).c_str());
      return;
    case kListNoName:
      reply(sys, a, kNoNameReply);
      log_no_name(sys, a, "on");
      return;
    default:
      break;
  }
  reply(sys, a, "You feel lucky tonight! Why? Well, I'll be sending those tips again.");
  log_user(sys, a, "tip sending turned on.");
}

void answer_help(System& sys, const Asker& a) {
  for (const char* line : kHelpReply) reply(sys, a, line);
}

// No command: the caller wrote to the sysop, or tried to. The message is
// logged (the log writes control bytes as escapes) and kept for "~", and
// the caller is told what the node person understands.
void answer_unknown(System& sys, const Asker& a, std::string_view text) {
  const std::string who = a.name.empty() ? platform::format("(user) on node %d, name unknown,", a.node)
                                          : platform::format("(user) %s on node %d", a.name.c_str(), a.node);
  log_event(sys, who + " wrote: " + std::string(text));
  {
    std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
    keep_for_sysop(sys, {a.node, a.name, std::string(text)});
  }
  for (const char* line : kUnknownReply) reply(sys, a, line);
}

// The keywords in the order they are looked for: the first one in the text
// decides.
struct Keyword {
  const char* word;
  void (*answer)(System&, const Asker&);
};
constexpr Keyword kKeywords[] = {
    {"tipsoff", answer_tipsoff},
    {"tipson", answer_tipson},
    {"help", answer_help},
};

bool open_list(File& f, const std::string& path) {
  return f.open(path, Access::Read, Share::DenyNone, Mode::Text);
}

}  // namespace

std::string no_tips_list_path(const Config& cfg) { return cfg.config_dir + "tarnntip.lst"; }

namespace {
constexpr char kListEscape = '\x10';
}  // namespace

std::string list_form(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    if (c == '\r' || c == '\n' || c == kListEscape) {
      out += kListEscape;
      out += static_cast<char>(c + 0x40);
    } else {
      out += c;
    }
  }
  return out;
}

bool list_takes_name(std::string_view name) { return !name.empty(); }

std::vector<std::string> read_list_file(const std::string& path) {
  std::vector<std::string> pieces;
  File f;
  if (!open_list(f, path)) return pieces;
  for (;;) {
    std::string piece = platform::read_line_piece(f, kListPiece);
    if (piece.empty()) return pieces;
    pieces.push_back(std::move(piece));
  }
}

bool list_has_name(const std::vector<std::string>& pieces, std::string_view name) {
  const std::string form = list_form(name);
  for (const std::string& piece : pieces) {
    if (piece.find(form) != std::string::npos) return true;
  }
  return false;
}

int list_file_contains(const std::string& path, std::string_view name) {
  return list_has_name(read_list_file(path), name) ? 1 : 0;
}

ListResult list_file_add(const std::string& path, std::string_view name) {
  if (!list_takes_name(name)) return kListNoName;
  if (platform::is_link(path)) return kListIsLink;
  const std::vector<std::string> pieces = read_list_file(path);
  if (list_has_name(pieces, name)) return kListHadName;
  // The line as text mode stores it (the name's form holds no line end), in
  // one write that goes whole or is cut off again: a full disk leaves no
  // part of a name behind. A last line left without its line end (an edit
  // by hand) gets one first, or the name would join it.
  std::string line;
  if (!pieces.empty() && pieces.back().back() != '\n') line += "\r\n";
  line += list_form(name);
  line += "\r\n";
  File f;
  if (!f.open(path, Access::Append, Share::DenyNone, Mode::Binary)) return kListNotWritten;
  return f.append_whole(line.data(), line.size()) ? kListAdded : kListNotWritten;
}

ListResult list_file_remove(const std::string& path, std::string_view name) {
  if (!list_takes_name(name)) return kListNoName;
  // The rename would put a plain file in a link's place.
  if (platform::is_link(path)) return kListIsLink;
  File list;
  if (!open_list(list, path)) return kListRemoved;
  const std::string form = list_form(name);
  std::string kept;
  for (;;) {
    const std::string piece = platform::read_line_piece(list, kListPiece);
    if (piece.empty()) break;
    if (piece.find(form) == std::string::npos) kept += piece;
  }
  list.close();
  // Through a fresh file (a link under its name is removed, never written
  // through) that keeps the list's mode and owner; a copy that could not be
  // written whole does not replace the list.
  return platform::replace_file(path, platform::directory_of(path) + "tarnrfl.tmp", kept, Mode::Text)
             ? kListRemoved
             : kListNotWritten;
}

void answer_node_message(System& sys, const std::string& list_path, const NodeMessage& m) {
  if (starts_with_control(m.text)) return;
  if (!m.sender.empty() && m.sender[0] == '#') return;
  if (m.from_node < 1 || m.from_node > kMaxNodes) return;
  Asker a{m.from_node, {}, list_path};
  {
    std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
    a.name = sys.nodes[m.from_node].login_name;
  }
  for (const Keyword& k : kKeywords) {
    if (m.text.find(k.word) != std::string::npos) {
      k.answer(sys, a);
      return;
    }
  }
  answer_unknown(sys, a, m.text);
}

void keep_for_sysop(System& sys, KeptMessage m) {
  assert(sys.screen_lock.held_by_me());
  MessagingState& state = messaging_state(sys);
  if (state.kept_messages.size() >= kMaxKeptMessages) {
    state.kept_messages.pop_front();
    ++state.kept_dropped;
  }
  state.kept_messages.push_back(std::move(m));
}

namespace {
// The longest pause between two looks at the own message file while its
// changes are heard.
constexpr int kMessageSafetyMs = 5000;
}  // namespace

void run_node_person(System& sys, const std::function<bool(int)>& pause) {
  int rate;
  int own;
  std::string list_path;
  {
    std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
    rate = sys.config.node_rate;
    own = sys.config.own_node;
    list_path = no_tips_list_path(sys.config);
  }
  while (!pause(rate)) {
    // Answered before it is removed: a kill in between answers it twice
    // rather than never.
    take_node_message(sys, own, [&](const NodeMessage& m) { answer_node_message(sys, list_path, m); });
  }
}

void node_person_thread(System& sys) {
  std::uint64_t seen = 0;
  run_node_person(sys, [&sys, &seen](int ms) {
    // While the monitor hears changes, a change of the own message file wakes
    // the node person; the long pause is its safety net.
    if (sys.watch_mode.load() == WatchMode::Events) return wait_for_stop_or_message(sys, kMessageSafetyMs, seen);
    return wait_for_stop(sys, ms);
  });
}

}  // namespace tarn
