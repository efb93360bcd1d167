// Process queries and independent process starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// What a start may do beyond spawn_detached's defaults.
struct StartOptions {
  // Standard output and error of the program (standard input stays on
  // /dev/null); -1: /dev/null. Only duplicated: the caller still closes it.
  int output_fd = -1;
  // When above 0, a go-between process stays the program's parent for this
  // many milliseconds and tells through *end_report (see read_start_end)
  // whether the program ended within them, with its status.
  int watch_ms = 0;
};

// spawn_detached with options. With watch_ms set and the program running,
// *end_report receives the reading end of the report (non-blocking,
// close-on-exec; the caller closes it), else -1.
int spawn_detached(const std::string& program, const std::vector<std::string>& argv, const StartOptions& options,
                   int* end_report);

// What a start's report says so far.
enum class StartEnd {
  Pending,  // the program runs and its watch is not over
  Ended,    // it ended within the watch: wait_status and elapsed_ms are set
  RanOn,    // it outlived the watch (or the go-between was killed)
};
// Reads the report without waiting.
StartEnd read_start_end(int end_report, int& wait_status, std::int64_t& elapsed_ms);

// Opens (creating it with mode 0644) the file a started program writes its
// output to, emptied, for appending; never through a link, and only a
// regular file (anything else fails with EINVAL, without a wait). Returns 0
// with the descriptor (close-on-exec) in fd, else the errno.
int open_output_file(const std::string& path, int& fd);

// The wall-clock time of the system's boot, in seconds, as the clock stands
// now: the real-time clock less the time since boot. It moves when the
// clock is stepped.
double boot_time_now();

// When process `pid` started, in seconds since boot (from /proc/PID/stat);
// false when that cannot be read (no such process, no /proc).
bool process_start_since_boot(long pid, double& seconds);
// The start time field (the 22nd, in clock ticks since boot) of a
// /proc/PID/stat text; false when the text holds none. The second field, the
// program's name in parentheses, may hold blanks and parentheses itself.
bool parse_stat_start_ticks(std::string_view stat, std::uint64_t& ticks);

// Runs `program` with `argv` as a child, standard input on /dev/null and
// its output and errors into `output` (the first 4 KiB), and waits for it up
// to timeout_ms (then it is killed). Its exit status; -1 when it could not
// be run, was killed or ran out of time.
int run_and_wait(const std::string& program, const std::vector<std::string>& argv, int timeout_ms,
                 std::string& output);

// The first PATH entry (absolute entries only) holding an executable file
// `name`, joined with '/'; empty when none does.
std::string find_program(const std::string& name);

// Splits a command line into words: separated by blanks, tabs and line feeds
// outside double quotes; a double quote begins or ends a quoted stretch; in a
// run of backslashes before a double quote, 2k give k backslashes and a
// quote that acts as a quote, 2k+1 give k backslashes and a literal quote;
// elsewhere a backslash is an ordinary character.
std::vector<std::string> split_command_line(const std::string& line);

}  // namespace tarn::platform
