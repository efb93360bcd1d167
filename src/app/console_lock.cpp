/*
 * Turns the three outcomes of taking an instance lock in the BBS's node directory into an empty
 * string or the line that refuses the start.
 */
#include "app/console_lock.h"

#include "platform/format.h"

namespace tarn {

// Directory and name are joined without a separator, so node_dir has to end with its own.
std::string console_lock_path(const BbbsConfig& bbbs) { return bbbs.node_dir + kConsoleLockName; }

std::string take_console_lock(const BbbsConfig& bbbs, platform::InstanceLock& lock) {
  const std::string path = console_lock_path(bbbs);
  long holder = 0;
  std::string why;
  switch (lock.take(path, &holder, &why)) {
    case platform::InstanceLock::Result::Taken: return std::string();
    case platform::InstanceLock::Result::Held:
      if (holder > 0) return platform::format("another Tarn/2 already watches this BBS, process %ld\n", holder);
      return "another Tarn/2 already watches this BBS, in a process not visible here\n";
    case platform::InstanceLock::Result::Failed: break;
  }
  return platform::format("tarn: the one-console lock %s cannot be taken: %s\n", path.c_str(), why.c_str());
}

}  // namespace tarn
