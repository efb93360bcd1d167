// The node person: answers the node messages that BBS users send to the own
// node (the keywords tipsoff, tipson and help), and keeps the no-tips list.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state.h"
#include "messaging/messaging_state.h"
#include "messaging/node_messages.h"

namespace tarn {

// The no-tips list of a configuration: one user name per line.
std::string no_tips_list_path(const Config& cfg);

// List files are read in pieces of at most this many characters; a piece
// matches a name that occurs anywhere in it (case-sensitive; an empty name
// matches every piece).
inline constexpr std::size_t kListPiece = 79;

// The pieces of a list file in file order; none when it cannot be read.
std::vector<std::string> read_list_file(const std::string& path);

// The one place where a user name becomes the bytes that stand for it in
// the no-tips list, for the matching and for the lines written alike. A
// line end in a name would break its line in two, so CR, LF and the escape
// byte itself go in as the escape byte 0x10 and a letter (CR as 0x10 'M',
// LF as 0x10 'J', 0x10 as 0x10 'P'); every other byte is itself, so every
// other name matches as it always has. The empty name stands for no line:
// it would match every line, so it is never added or removed (it still
// matches every line when the list is looked at).
std::string list_form(std::string_view name);
bool list_takes_name(std::string_view name);

// Whether some piece of a list read by read_list_file matches the name.
bool list_has_name(const std::vector<std::string>& pieces, std::string_view name);

// 1 when some line matches the name, else 0 (also when the file cannot be
// read).
int list_file_contains(const std::string& path, std::string_view name);

// Results of the list-file changes (an added name and a removed one are
// both 0, done).
enum class ListResult {
  kListAdded = 0,
  kListRemoved = 0,     // done, or nothing to remove
  kListHadName = 1,
  kListNotWritten = 2,  // the list cannot be changed: nothing was added or removed
  kListIsLink = 3,      // a link stands at the list's place: refused, nothing read or written
  kListNoName = 4,      // the empty name: refused, nothing read or written
};
using enum ListResult;
// Appends the name as a new line unless some line matches it already (a
// last line without its line end first gets one, so that it stays a line of
// its own).
ListResult list_file_add(const std::string& path, std::string_view name);

// Removes every line that matches the name (kListRemoved, kListIsLink,
// kListNoName, or kListNotWritten when the new list could not be made). The
// new list is
// written to a fresh file beside it, with the old one's mode, owner and
// group, and put in its place with one rename, so a crash leaves the old
// list or the new one whole.
ListResult list_file_remove(const std::string& path, std::string_view name);

// Drops a taken message or answers it: with a list change, its log line and
// the replies to the node it came from. A message that is no command is
// logged with the caller's node and name and kept for the sysop's "~".
void answer_node_message(System& sys, const std::string& list_path, const NodeMessage& m);

// Keeps a caller's message for "~" (see MessagingState::kept_messages). Needs the
// screen lock.
void keep_for_sysop(System& sys, KeptMessage m);

// The thread's loop: pause(ms) makes the pause before each take and says
// true when the thread must stop.
void run_node_person(System& sys, const std::function<bool(int)>& pause);

// Thread body: takes the own node's messages until a stop is requested. While
// the monitor hears changes of the files, a change of the own message file
// wakes it (with a long pause as the safety net); while the monitor polls,
// it looks every node_rate ms.
void node_person_thread(System& sys);

}  // namespace tarn
