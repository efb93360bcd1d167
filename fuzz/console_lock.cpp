// The one-console lock over any key (the real path of a BBS directory, as
// bytes). The input is the key. The socket name must fit the abstract
// namespace and begin with "tarn2:", carry a key that fits verbatim, and be
// the same for the same key; the lock is then taken, a second take of the
// same key is refused naming this process, and after the release it can be
// taken again.
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz_util.h"
#include "platform/instance_lock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A prefix of this process, so that a key never meets another process's lock.
  const std::string key = "fuzz:" + std::to_string(getpid()) + ":" + fuzz::bytes_of(data, size);
  const std::string name = tarn::platform::instance_lock_name(key);
  fuzz::check(name.size() <= 107, "the name fits the abstract namespace");
  fuzz::check(name.rfind("tarn2:", 0) == 0, "the name begins with tarn2:");
  if (6 + key.size() <= 107) fuzz::check(name == "tarn2:" + key, "a key that fits is the name");
  fuzz::check(tarn::platform::instance_lock_name(key) == name, "the same key gives the same name");

  tarn::platform::InstanceLock first;
  long holder = -1;
  fuzz::check(first.take(key, &holder) == tarn::platform::InstanceLock::Result::Taken, "a free lock is taken");
  tarn::platform::InstanceLock second;
  fuzz::check(second.take(key, &holder) == tarn::platform::InstanceLock::Result::Held && holder == getpid(),
              "a held lock is refused, naming its holder");
  first.release();
  fuzz::check(second.take(key, &holder) == tarn::platform::InstanceLock::Result::Taken, "a released lock is taken again");
  return 0;
}
