#include "formats/user_file.h"

#include <cassert>
#include <vector>

#include "formats/user_record.h"
#include "platform/file.h"

namespace tarn {
namespace {

// User records read at a time where the file is not mapped (about 26 KiB).
constexpr std::size_t kUserBlockRecords = 96;

// A user file from this size on is looked through its kept mapping, not
// read: beyond a few hundred records the copy of a read costs more.
constexpr std::int64_t kMappedUserFile = std::int64_t{64} << 10;

struct MappedLook {
  UserLookFn look;
  void* context;
};

std::int64_t look_mapped_records(const unsigned char* bytes, std::size_t length, void* context) {
  const auto* m = static_cast<const MappedLook*>(context);
  return m->look(bytes, length / kUserRecordSize, 0, m->context);
}

}  // namespace

std::int64_t look_through_user_file(System& sys, UserLookFn look, void* context, platform::RetryPolicy policy) {
  // The user file is large and read whole at worst: not while the screen
  // lock keeps the console and the other workers waiting.
  assert(!sys.screen_lock.held_by_me());
  platform::File f;
  if (!open_retry(sys, f, sys.bbbs.user_path, platform::Access::Read, platform::Share::DenyNone,
                  platform::Mode::Binary, policy)) {
    return -1;
  }
  // A large file is looked through in place; where it cannot be mapped, or
  // it was cut short meanwhile, it is read.
  if (const std::int64_t size = f.size(); size >= kMappedUserFile) {
    MappedLook m{look, context};
    const std::int64_t found = f.look_mapped(sys.user_file_view, static_cast<std::size_t>(size), look_mapped_records, &m);
    if (found != platform::kLookFailed) return found;
  }
  // Whole records in blocks kept for the thread: a look allocates nothing
  // per record.
  thread_local std::vector<unsigned char> block(kUserRecordSize * kUserBlockRecords);
  for (std::int64_t first = 0;;) {
    const std::size_t got = f.read(block.data(), block.size());
    const std::size_t count = got / kUserRecordSize;
    const std::int64_t found = look(block.data(), count, first, context);
    if (found != kUserLookGoesOn) return found;
    // A short block is the end of the file (a trailing piece is no record).
    if (got < block.size()) return kUserLookGoesOn;
    first += static_cast<std::int64_t>(count);
  }
}

std::int64_t look_through_user_file_unlocked(System& sys, UserLookFn look, void* context,
                                             platform::RetryPolicy policy) {
  const platform::ScreenLockGap gap(sys.screen_lock);
  return look_through_user_file(sys, look, context, policy);
}

void forget_replaced_user_file(System& sys) { sys.user_file_view.drop_unless_at(sys.bbbs.user_path.c_str()); }

}  // namespace tarn
