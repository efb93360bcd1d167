// Process queries and independent process starts.
#pragma once

#include <string>
#include <vector>

namespace tarn::platform {

// True unless the system says that no process has this ID (a refusal for
// lack of rights means it exists). IDs of 0 or below name no process and are
// never probed (a signal-0 probe of them would ask about process groups).
bool process_exists(long pid);

// Starts `program` with `argv` (argv[0] in the program-name slot) as an
// independent process: its own session, standard input, output and error on
// /dev/null, not a child of this process (double fork), not ended when this
// program ends. Returns 0 when the program runs, else the errno of what
// failed: the check that it can be run, a fork, or the exec itself (ECHILD
// when the go-between child ended without telling).
int spawn_detached(const std::string& program, const std::vector<std::string>& argv);

// Splits a command line into words: separated by blanks, tabs and line feeds
// outside double quotes; a double quote begins or ends a quoted stretch; in a
// run of backslashes before a double quote, 2k give k backslashes and a
// quote that acts as a quote, 2k+1 give k backslashes and a literal quote;
// elsewhere a backslash is an ordinary character.
std::vector<std::string> split_command_line(const std::string& line);

}  // namespace tarn::platform
