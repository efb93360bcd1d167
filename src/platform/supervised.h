// A command run beside this program under a supervisor process that ends it
// after a time limit, even when this program has ended meanwhile; and the
// system log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarn::platform {

struct Supervised {
  long pid = -1;       // the supervisor, a child of this process
  int result_fd = -1;  // what the supervisor says at its end
};

enum class RunEnd { Running, Exited, Signalled, TimedOut, NotRun };
struct RunResult {
  RunEnd end = RunEnd::Running;
  int value = 0;  // the exit status, the signal, or the errno of what kept it from running
};

// Starts `program` (a path) with `argv` (argv[0] in the program-name slot)
// and exactly the environment `env` ("NAME=value" each), `input` on its
// standard input and /dev/null for its output, in a process group of its
// own. A supervisor process in a session of its own (so the terminal's
// signals do not reach it) waits for it and, after `limit_ms`, kills its
// whole group. Returns 0 and fills `run`, or the errno of a failed fork.
int start_supervised(const std::string& program, const std::vector<std::string>& argv,
                     const std::vector<std::string>& env, std::string_view input, int limit_ms, Supervised& run);

// How the supervised command ended; Running while it runs. Never waits.
// Once it returns anything else the supervisor is reaped and `run` reset.
RunResult poll_supervised(Supervised& run);

// A program name as a command's first word names it: a word with a "/" as
// it is, any other the first executable file of that name along PATH
// (entries separated by ":"; empty entries skipped, never the current
// directory). Empty when there is none.
std::string find_program(const std::string& word, const std::string& path_value);

// One line to the system log (syslog(3), ident "tarn", facility daemon),
// with a priority of <syslog.h> (LOG_ERR, LOG_WARNING, LOG_INFO).
void system_log(int priority, std::string_view text);

}  // namespace tarn::platform
