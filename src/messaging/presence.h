// The node person's presence on its own node: its record in the BBS's node
// status file while the console runs, and the console's view of the
// messages sent to that node.
#pragma once

#include <ctime>

#include "core/state.h"

namespace tarn {

// The presence record's user name is the version, a blank and this credit.
inline constexpr const char* kPresenceCredit = "the node person";
inline constexpr const char* kPresenceNick = "Tarn/2";

// Results of register_own_node and unregister_own_node.
inline constexpr int kPresenceDone = 0;        // written, or nothing to do
inline constexpr int kNoStatusFile = 1;        // the node status file cannot be opened
inline constexpr int kPresenceNotWritten = 2;  // the record could not be written

// The 58-byte presence record: on line (login time from `now`, local time)
// or gone.
void encode_presence_record(bool on_line, std::time_t now, unsigned char* rec);

// Writes the own node's record in place, and nothing else of the file: only
// when own_node is set and the file already holds that record, so the other
// nodes' records are never rewritten. Needs no lock: the interrupt exit
// calls the exit form while any thread may hold the screen lock.
int register_own_node(System& sys);
int unregister_own_node(System& sys);

// For a signal that ends the process where no ordinary code can run (a
// fault, SIGQUIT, SIGABRT): arm_emergency_unregister keeps the own node's
// "gone" record, its place and the file's name ready (nothing without an
// own node), and emergency_unregister then writes it with system calls
// alone, async-signal-safe: only into a regular file that holds the record,
// never through a link, and without waiting for anything.
void arm_emergency_unregister(const System& sys);
void emergency_unregister();

// The "~" key: shows the callers' messages that the node person kept since
// the last "~" (see MessagingState::kept_messages), each in its window; when there
// are none, takes and shows the oldest message waiting for the own node
// (records whose text begins with a control byte or a byte from 0x80 are
// dropped unseen). It never waits for a take of the node person's (a
// window says one is under way) nor for a message file the BBS holds.
// Called with the screen lock held, which it gives up around the take;
// returns with it held.
void show_incoming_message(System& sys);

}  // namespace tarn
