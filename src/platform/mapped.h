// A file's bytes looked through in place, mapped read-only, without the copy
// a read makes: a large file is then scanned at the speed of memory. Another
// process may cut the file short while it is mapped; touching a page that
// was cut off raises SIGBUS, which here only ends the look (it reports a
// failure, and the caller reads the file instead), never the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn::platform {

// What a look returns: a result of its own (0 or more), or kLookFailed.
constexpr std::int64_t kLookFailed = -1;

// Looks through bytes[0, length). A fault on a cut-off page jumps out of it
// at any touch of `bytes`, so it must keep nothing alive that needs
// cleaning up (no object with a destructor, no lock, no allocation) while it
// touches them; what it finds it copies to `context`.
using LookFn = std::int64_t (*)(const unsigned char* bytes, std::size_t length, void* context);

// Maps the first `length` bytes of the open file `fd` and returns what
// `look` returns; kLookFailed when the file cannot be mapped or the look
// touched a page that was cut off meanwhile. Any thread may look at once.
std::int64_t look_mapped(int fd, std::size_t length, LookFn look, void* context);

// Ends the calling thread's look by the jump when a look is running on it
// (a SIGBUS handler calls this first); returns otherwise. Async-signal-safe.
void end_look_on_fault();

}  // namespace tarn::platform
