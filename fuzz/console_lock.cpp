// The one-console lock's file as another process may have left it: the input
// is the file's contents (and, as well, a /proc stat line the holder's start
// time is read from). Reading a holder's description from any bytes
// must not crash; a description that is read writes back as the same bytes;
// and the lock is taken whatever the file says, since no process holds it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_util.h"
#include "platform/instance_lock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = fuzz::bytes_of(data, size);
  tarn::platform::LockHolder h;
  if (tarn::platform::parse_lock_holder(bytes, h)) {
    fuzz::check(h.pid > 0, "a holder has a process ID");
    fuzz::check(tarn::platform::lock_holder_text(h) == bytes, "a description read is the bytes it came from");
  }
  // The same bytes as a /proc stat line: any start time or none, no crash.
  (void)tarn::platform::stat_start_time(bytes);
  // One file of this process, so that parallel runs do not meet.
  static const std::string path = "/tmp/tarn-fuzz-lock-" + std::to_string(getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  tarn::platform::InstanceLock lock;
  long holder = -1;
  fuzz::check(lock.take(path, &holder, nullptr) == tarn::platform::InstanceLock::Result::Taken,
              "a lock no process holds is taken, whatever its file says");
  lock.release();
  return 0;
}
