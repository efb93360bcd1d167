#include "lastcallers/last_callers.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/le.h"
#include "platform/file.h"

namespace tarn {
namespace {

using platform::Access;
using platform::File;
using platform::Mode;
using platform::Share;

// Texts kept from the user file and written to tarnlcu.dat.
constexpr std::size_t kTextChars = 28;

// User records read at a time by a lookup (about 256 KiB).
constexpr std::size_t kUserBlockRecords = 960;

// The places of a caller's key where each byte stands, so that a user
// file's name is compared only where its first byte fits: a scan of the
// whole file costs little more than reading it.
class KeyPlaces {
 public:
  explicit KeyPlaces(const std::string& key) : key_(key) {
    if (key_.size() >= 64) return;  // compared the long way
    for (std::size_t p = 0; p < key_.size(); ++p) places_[static_cast<unsigned char>(key_[p])] |= std::uint64_t{1} << p;
  }
  // Whether the name field of a user record (up to its NUL, Ä Ö ä ö folded,
  // case kept) occurs in the key; an empty name occurs in every key.
  bool holds(const char* field) const {
    constexpr std::size_t kNameBytes = user_field::name.size;
    const std::size_t len = ::strnlen(field, kNameBytes);
    if (len == 0) return true;
    // A name longer than the key never occurs in it.
    if (len > key_.size()) return false;
    char folded[kNameBytes];
    if (key_.size() >= 64) {
      std::memcpy(folded, field, len);
      fold_in_place(folded, len);
      return ::memmem(key_.data(), key_.size(), folded, len) != nullptr;
    }
    // The places where the name would fit, from its first byte.
    std::uint64_t at = places_[static_cast<unsigned char>(fold_letter(field[0]))] &
                       ((std::uint64_t{1} << (key_.size() - len + 1)) - 1);
    for (; at != 0; at &= at - 1) {
      const char* k = key_.data() + __builtin_ctzll(at);
      std::size_t i = 1;
      while (i < len && k[i] == fold_letter(field[i])) ++i;
      if (i == len) return true;
    }
    return false;
  }

 private:
  const std::string& key_;
  std::array<std::uint64_t, 256> places_{};
};

bool open_db(System& sys, File& f, const std::string& path, Access access, Share share) {
  return open_retry(sys, f, path, access, share, Mode::Binary);
}

// A database that has grown to its limit loses its oldest record: at most
// lc_entries - 1 of the following records are kept, stopping at a short
// record or at one with an empty name, and put in place through tarnlcu.tmp
// by replace_file, so the database is either the old file or the new one
// whole at every moment. Read in one go and written in one go.
void trim(System& sys) {
  const std::string path = lc_path(sys.config);
  File reader;
  if (!open_db(sys, reader, path, Access::Read, Share::DenyNone)) return;
  constexpr std::int64_t kRecord = static_cast<std::int64_t>(kLastCallerRecordSize);
  const std::int64_t keep = std::max<std::int64_t>(std::int64_t{sys.config.lc_entries} - 1, 0);
  const std::int64_t after_oldest = std::max<std::int64_t>(reader.size() - kRecord, 0);
  std::string kept;
  if (reader.seek(kRecord)) {
    kept.resize(static_cast<std::size_t>(std::min(keep, after_oldest / kRecord) * kRecord));
    kept.resize(reader.read(kept.data(), kept.size()));
  }
  reader.close();
  // Whole records only, up to the first one whose name is empty.
  std::size_t end = 0;
  while (end + kLastCallerRecordSize <= kept.size() && kept[end] != '\0') end += kLastCallerRecordSize;
  // A copy that could not be written whole does not replace the database;
  // the append that follows then finds it still full and trims again next
  // time.
  platform::replace_file(path, lc_tmp_path(sys.config), std::string_view(kept.data(), end),
                         Mode::Binary, [&](File& f, const std::string& name, Access access, Share share, Mode mode) {
                           return open_retry(sys, f, name, access, share, mode);
                         });
}

// Opens the database for appending, never through a link (that is said on
// standard error), and cuts off a piece of a record that an earlier crash or
// full disk left at its end, so every record starts at a multiple of 125.
// `size` is then the size of the file.
bool open_for_append(System& sys, File& f, const std::string& path, std::int64_t& size) {
  if (!open_db(sys, f, path, Access::Append, Share::DenyReadWrite)) {
    if (f.link_refused()) write_stderr(sys, "\nERROR: " + path + " is a link! The call is not recorded.\n\n");
    return false;
  }
  size = f.size();
  if (size < 0) return false;
  const std::int64_t whole = size - size % static_cast<std::int64_t>(kLastCallerRecordSize);
  if (whole != size) {
    if (!f.truncate(whole)) return false;
    size = whole;
  }
  return true;
}

LastCallerRecord build_record(System& sys, const UserRecord& user, std::uint32_t speed, int n,
                              std::string_view name) {
  const LoginSnapshot& snap = sys.snapshots[static_cast<std::size_t>(n)];
  LastCallerRecord r;
  r.name = caller_key(name).substr(0, kTextChars);
  r.address = snap.address;
  r.city = snap.city;
  r.login_time = snap.login_time;
  r.logout_time = static_cast<std::uint32_t>(sys.now());
  r.msgs_left = static_cast<std::uint16_t>(static_cast<std::uint16_t>(user.msgs_left) - snap.msgs_left);
  r.msgs_read = user.msgs_read - snap.msgs_read;
  r.msgs_grabbed = user.msgs_grabbed - snap.msgs_grabbed;
  r.kbytes_up = user.kbytes_up - snap.kbytes_up;
  r.kbytes_down = user.kbytes_down - snap.kbytes_down;
  r.uploads = static_cast<std::uint16_t>(static_cast<std::uint16_t>(user.uploads) - snap.uploads);
  r.downloads =
      static_cast<std::uint16_t>(static_cast<std::uint16_t>(user.downloads) - snap.downloads);
  r.node = static_cast<std::int8_t>(n);
  r.speed = speed;
  return r;
}

}  // namespace

std::optional<UserRecord> find_caller_unlocked(System& sys, std::string_view name, bool* no_user_file) {
  assert(sys.screen_lock.held_by_me());
  bool missing = false;
  std::optional<UserRecord> user;
  sys.screen_lock.unlock();
  user = find_caller(sys, name, &missing);
  sys.screen_lock.lock();
  if (missing) write_stderr(sys, "\nERROR: " + sys.bbbs.user_path + " not found!\n\n");
  if (no_user_file != nullptr) *no_user_file = missing;
  return user;
}

std::string caller_key(std::string_view name) { return upper_ascii(fold_letters(name)); }

std::optional<UserRecord> find_caller(System& sys, std::string_view name, bool* no_user_file) {
  // The user file is large and read whole at worst: not while the screen
  // lock keeps the console and the other workers waiting.
  assert(!sys.screen_lock.held_by_me());
  if (no_user_file != nullptr) *no_user_file = false;
  File f;
  if (!open_db(sys, f, sys.bbbs.user_path, Access::Read, Share::DenyNone)) {
    if (no_user_file != nullptr) *no_user_file = true;
    return std::nullopt;
  }
  const std::string key_text = caller_key(name);
  const KeyPlaces places(key_text);
  // Whole records in blocks of a few hundred kilobytes, kept for the thread:
  // a lookup reads at memory speed and allocates nothing per record.
  thread_local std::vector<unsigned char> block(kUserRecordSize * kUserBlockRecords);
  for (;;) {
    const std::size_t got = f.read(block.data(), block.size());
    const std::size_t records = got / kUserRecordSize;
    for (std::size_t r = 0; r < records; ++r) {
      const unsigned char* rec = block.data() + r * kUserRecordSize;
      if (places.holds(reinterpret_cast<const char*>(rec + user_field::name.offset))) return parse_user_record(rec);
    }
    // A short block is the end of the file (a trailing piece is no record).
    if (got < block.size()) return std::nullopt;
  }
}

void record_login(System& sys, int n, std::string_view node_name) {
  assert(sys.screen_lock.held_by_me());
  if (n < 1 || n > kMaxNodes) return;
  std::optional<UserRecord> user = find_caller_unlocked(sys, node_name, nullptr);
  NodeState& node = sys.nodes[static_cast<std::size_t>(n)];
  LoginSnapshot& snap = sys.snapshots[static_cast<std::size_t>(n)];
  if (!user) {
    node.login_name.clear();
    snap = LoginSnapshot{};
    return;
  }
  node.login_name = user->name.substr(0, kTextChars);
  snap.address = user->address.substr(0, kTextChars);
  snap.city = user->city.substr(0, kTextChars);
  snap.login_time = static_cast<std::uint32_t>(sys.now());
  snap.msgs_left = static_cast<std::uint16_t>(user->msgs_left);
  snap.msgs_read = user->msgs_read;
  snap.msgs_grabbed = user->msgs_grabbed;
  snap.uploads = static_cast<std::uint16_t>(user->uploads);
  snap.downloads = static_cast<std::uint16_t>(user->downloads);
  snap.kbytes_up = user->kbytes_up;
  snap.kbytes_down = user->kbytes_down;
}

void record_logout(System& sys, std::uint32_t speed, int n, std::string_view name) {
  assert(sys.screen_lock.held_by_me());
  if (n < 1 || n > kMaxNodes) return;
  bool no_user_file = false;
  const std::string caller(name);
  std::optional<UserRecord> user = find_caller_unlocked(sys, caller, &no_user_file);
  if (no_user_file) return;
  if (!user) {
    NodeState& node = sys.nodes[static_cast<std::size_t>(n)];
    LoginSnapshot& snap = sys.snapshots[static_cast<std::size_t>(n)];
    std::uint32_t login_time = snap.login_time;
    node.login_name.clear();
    snap = LoginSnapshot{};
    snap.login_time = login_time;
    return;
  }
  unsigned char rec[kLastCallerRecordSize];
  encode_last_caller(build_record(sys, *user, speed, n, name), rec);

  const std::string path = lc_path(sys.config);
  File f;
  std::int64_t size = 0;
  if (!open_for_append(sys, f, path, size)) return;
  // The size, as an unsigned 32-bit number, against lc_entries records
  // (the product in 32-bit arithmetic, so -1 never trims).
  std::uint32_t limit = static_cast<std::uint32_t>(sys.config.lc_entries) *
                        static_cast<std::uint32_t>(kLastCallerRecordSize);
  if (static_cast<std::uint32_t>(size) >= limit) {
    f.close();
    trim(sys);
    if (!open_for_append(sys, f, path, size)) return;
  }
  // All or nothing: what a failed write left is cut off again.
  if (!f.write(rec, sizeof rec)) f.truncate(size);
}

}  // namespace tarn
