#include "lastcallers/last_callers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cstdint>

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

bool open_db(System& sys, File& f, const std::string& path, Access access, Share share) {
  return open_retry(sys, f, path, access, share, Mode::Binary);
}

// Forces a finished file's data to the disk before it replaces the database.
void sync_to_disk(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Drops the oldest record: copies at most lc_entries - 1 of the following
// records to tarnlcu.tmp, stopping at a short read or at a record with an
// empty name, and puts the copy in place with one rename, so the database is
// either the old file or the new one whole at every moment.
void trim(System& sys) {
  const std::string path = lc_path(sys.config);
  const std::string tmp_path = lc_tmp_path(sys.config);
  File reader;
  open_db(sys, reader, path, Access::Read, Share::DenyNone);
  File tmp;
  // Created fresh: a file or link left under the temp name is removed, never
  // written through.
  if (!open_db(sys, tmp, tmp_path, Access::WriteNew, Share::DenyReadWrite)) return;
  if (!reader.is_open()) {
    tmp.close();
    platform::remove_file(tmp_path);
    return;
  }
  unsigned char rec[kLastCallerRecordSize];
  bool complete = true;
  if (reader.read_exact(rec, sizeof rec)) {
    std::int64_t keep = static_cast<std::int64_t>(sys.config.lc_entries) - 1;
    for (std::int64_t i = 0; i < keep; ++i) {
      if (!reader.read_exact(rec, sizeof rec) || rec[0] == '\0') break;
      if (!tmp.write(rec, sizeof rec)) {
        complete = false;
        break;
      }
    }
  }
  reader.close();
  if (!tmp.flush()) complete = false;
  tmp.close();
  // A copy that could not be written whole must not replace the database.
  if (!complete) {
    platform::remove_file(tmp_path);
    return;
  }
  sync_to_disk(tmp_path);
  platform::rename_file(tmp_path, path);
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

std::string caller_key(std::string_view name) {
  std::string key = fold_letters(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

std::optional<UserRecord> find_caller(System& sys, std::string_view name, bool* no_user_file) {
  if (no_user_file != nullptr) *no_user_file = false;
  File f;
  if (!open_db(sys, f, sys.bbbs.user_path, Access::Read, Share::DenyNone)) {
    write_stderr(sys, "\nERROR: " + sys.bbbs.user_path + " not found!\n\n");
    if (no_user_file != nullptr) *no_user_file = true;
    return std::nullopt;
  }
  const std::string key = caller_key(name);
  unsigned char rec[kUserRecordSize];
  while (f.read_exact(rec, sizeof rec)) {
    // The stored name is folded but keeps its case; an empty one matches.
    std::string stored = fold_letters(le::text(rec, user_field::name.offset, user_field::name.width));
    if (key.find(stored) != std::string::npos) return parse_user_record(rec);
  }
  return std::nullopt;
}

void encode_last_caller(const LastCallerRecord& r, unsigned char* out) {
  le::put_text(out, 0, 30, r.name);
  le::put_text(out, 30, 30, r.address);
  le::put_text(out, 60, 30, r.city);
  le::put_u32(out, 90, r.login_time);
  le::put_u32(out, 94, r.logout_time);
  le::put_u16(out, 98, r.msgs_left);
  le::put_u32(out, 100, r.msgs_read);
  le::put_u32(out, 104, r.msgs_grabbed);
  le::put_u32(out, 108, r.kbytes_up);
  le::put_u32(out, 112, r.kbytes_down);
  le::put_u16(out, 116, r.uploads);
  le::put_u16(out, 118, r.downloads);
  le::put_u8(out, 120, static_cast<std::uint8_t>(r.node));
  le::put_u32(out, 121, r.speed);
}

LastCallerRecord decode_last_caller(const unsigned char* in) {
  LastCallerRecord r;
  r.name = le::text(in, 0, 30);
  r.address = le::text(in, 30, 30);
  r.city = le::text(in, 60, 30);
  r.login_time = le::u32(in, 90);
  r.logout_time = le::u32(in, 94);
  r.msgs_left = le::u16(in, 98);
  r.msgs_read = le::u32(in, 100);
  r.msgs_grabbed = le::u32(in, 104);
  r.kbytes_up = le::u32(in, 108);
  r.kbytes_down = le::u32(in, 112);
  r.uploads = le::u16(in, 116);
  r.downloads = le::u16(in, 118);
  r.node = static_cast<std::int8_t>(le::u8(in, 120));
  r.speed = le::u32(in, 121);
  return r;
}

std::string lc_path(const Config& cfg) { return cfg.config_dir + "tarnlcu.dat"; }
std::string lc_tmp_path(const Config& cfg) { return cfg.config_dir + "tarnlcu.tmp"; }

void record_login(System& sys, int n, std::string_view node_name) {
  assert(sys.screen_lock.held_by_me());
  if (n < 1 || n > kMaxNodes) return;
  NodeState& node = sys.nodes[static_cast<std::size_t>(n)];
  LoginSnapshot& snap = sys.snapshots[static_cast<std::size_t>(n)];
  std::optional<UserRecord> user = find_caller(sys, node_name);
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
  std::optional<UserRecord> user = find_caller(sys, name, &no_user_file);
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
  if (!open_db(sys, f, path, Access::Append, Share::DenyReadWrite)) return;
  // The size, as an unsigned 32-bit number, against lc_entries records
  // (the product in 32-bit arithmetic, so -1 never trims).
  std::uint32_t size = static_cast<std::uint32_t>(f.size());
  std::uint32_t limit = static_cast<std::uint32_t>(sys.config.lc_entries) *
                        static_cast<std::uint32_t>(kLastCallerRecordSize);
  if (size >= limit) {
    f.close();
    trim(sys);
    if (!open_db(sys, f, path, Access::Append, Share::DenyReadWrite)) return;
  }
  f.write(rec, sizeof rec);
}

}  // namespace tarn
