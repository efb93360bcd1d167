// tarn --check: the configuration as a start would read it, explained.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/state.h"

namespace tarn {

// Reads tarn.cfg, the BBS configuration and tarnext.cfg as a start does,
// without waiting for a key, and prints every setting with its line in
// tarn.cfg, its value in force and what was corrected or looks wrong, then
// the node count, the BBS directories and each node's start command. Returns
// the exit status: 0 when a start would succeed, 1 when it would not.
int run_check(std::FILE* out);

// The BBS files whose absence --check warns of, and --list explains.
enum class BbsFile { NodeStatus = 0, User = 1, Statistics = 2 };

// Why the BBS file `which` cannot be read and what the console does without
// it, as one line ("the node status file /srv/bbs/node/bbbsnode is missing:
// every node shows ..."); empty when it can be read.
std::string bbs_file_warning(const System& sys, BbsFile which);

// What keeps the command interpreter from starting any node: that it does
// not exist, is a directory or is not executable. Empty when nothing does.
std::string interpreter_problem(const std::string& interpreter);

// What a start command run by `interpreter` would do instead of starting the
// node, as lines for --check, each the next line's start. `flag` is the
// line's first character: one that is no restart flag ("+", a blank or "-")
// was most likely the command's own. With a POSIX shell as the interpreter,
// single quotes group nothing (only double quotes do); "-c" followed by one
// word and more words runs that word alone ("sh -c exec ..." runs nothing);
// a command whose second word (the shell's first parameter) is not an option
// makes the shell run a script of that name; and a command of one word gives
// the shell nothing to run. The lines show what the shell receives and the
// line that works. Empty when the command is fine.
std::vector<std::string> start_command_problems(const std::string& interpreter, char flag,
                                                const std::string& command);

// The start command that has a POSIX shell run `command` as its own command
// line: sh -c "exec COMMAND", quoted so that the words of the command line
// give the shell COMMAND unchanged.
std::string shell_form(const std::string& command);

// A fatal start message without its key-wait request, for output that is
// not followed by a key wait.
std::string without_key_wait(const std::string& message);

}  // namespace tarn
