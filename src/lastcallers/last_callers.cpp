#include "lastcallers/last_callers.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>
#include <utility>
#include <variant>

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

// Records read from the end of the database at a time: the first read holds
// the rows of a usual bulletin or screen; when records are left out, later
// reads take more at once.
constexpr std::int64_t kFirstChunkRecords = 32;
constexpr std::int64_t kMaxChunkRecords = 1024;

bool open_db(System& sys, File& f, const std::string& path, Access access, Share share) {
  return open_retry(sys, f, path, access, share, Mode::Binary);
}

// The layout of a last-callers record: every field at its offset and width,
// read and written from this one table. Integers are little-endian and
// packed without gaps; texts are NUL-terminated.
using LcMember = std::variant<std::string LastCallerRecord::*, std::uint32_t LastCallerRecord::*,
                              std::uint16_t LastCallerRecord::*, std::int8_t LastCallerRecord::*>;
struct LcField {
  std::size_t offset;
  std::size_t size;
  LcMember member;
};
constexpr LcField kLastCallerLayout[] = {
    {0, 30, &LastCallerRecord::name},
    {30, 30, &LastCallerRecord::address},
    {60, 30, &LastCallerRecord::city},
    {90, 4, &LastCallerRecord::login_time},
    {94, 4, &LastCallerRecord::logout_time},
    {98, 2, &LastCallerRecord::msgs_left},
    {100, 4, &LastCallerRecord::msgs_read},
    {104, 4, &LastCallerRecord::msgs_grabbed},
    {108, 4, &LastCallerRecord::kbytes_up},
    {112, 4, &LastCallerRecord::kbytes_down},
    {116, 2, &LastCallerRecord::uploads},
    {118, 2, &LastCallerRecord::downloads},
    {120, 1, &LastCallerRecord::node},
    {121, 4, &LastCallerRecord::speed},
};

template <typename T>
using FieldType = std::remove_cvref_t<decltype(std::declval<LastCallerRecord&>().*std::declval<T>())>;

// Every field starts where the one before ends, a number is as wide as its
// type, and the last field ends the record.
constexpr bool layout_is_whole() {
  std::size_t at = 0;
  for (const LcField& f : kLastCallerLayout) {
    const std::size_t width = std::visit(
        [](auto member) -> std::size_t {
          using T = FieldType<decltype(member)>;
          if constexpr (std::is_same_v<T, std::string>) {
            return 0;
          } else {
            return sizeof(T);
          }
        },
        f.member);
    if (f.offset != at || (width != 0 && width != f.size)) return false;
    at += f.size;
  }
  return at == kLastCallerRecordSize;
}
static_assert(layout_is_whole());

void put_field(unsigned char* out, const LcField& f, const std::string& v) { le::put_text(out, f.offset, f.size, v); }
void put_field(unsigned char* out, const LcField& f, std::uint32_t v) { le::put_u32(out, f.offset, v); }
void put_field(unsigned char* out, const LcField& f, std::uint16_t v) { le::put_u16(out, f.offset, v); }
void put_field(unsigned char* out, const LcField& f, std::int8_t v) {
  le::put_u8(out, f.offset, static_cast<std::uint8_t>(v));
}

void get_field(const unsigned char* in, const LcField& f, std::string& v) { v = le::text(in, f.offset, f.size); }
void get_field(const unsigned char* in, const LcField& f, std::uint32_t& v) { v = le::u32(in, f.offset); }
void get_field(const unsigned char* in, const LcField& f, std::uint16_t& v) { v = le::u16(in, f.offset); }
void get_field(const unsigned char* in, const LcField& f, std::int8_t& v) {
  v = static_cast<std::int8_t>(le::u8(in, f.offset));
}

// A database that has grown to its limit loses its oldest record: at most
// lc_entries - 1 of the following records are copied to tarnlcu.tmp, stopping
// at a short record or at one with an empty name, and the copy is put in
// place with one rename, so the database is either the old file or the new
// one whole at every moment. Read in one go and written in one go.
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
  const bool complete = tmp.write(kept.data(), end) && tmp.sync();
  tmp.close();
  // A copy that could not be written whole must not replace the database.
  if (!complete) {
    platform::remove_file(tmp_path);
    return;
  }
  platform::rename_file(tmp_path, path);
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

std::string caller_key(std::string_view name) {
  std::string key = fold_letters(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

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
  // The key in a fixed buffer: a node name is at most 34 bytes, a user
  // file's name longer than the key never occurs in it.
  const std::string key_text = caller_key(name);
  const char* key = key_text.data();
  const std::size_t key_len = key_text.size();
  // Whole records in blocks of a few hundred kilobytes, kept for the thread:
  // a lookup reads at memory speed and allocates nothing per record.
  thread_local std::vector<unsigned char> block(kUserRecordSize * kUserBlockRecords);
  constexpr std::size_t kNameBytes = user_field::name.size;
  char folded[kNameBytes];
  for (;;) {
    const std::size_t got = f.read(block.data(), block.size());
    const std::size_t records = got / kUserRecordSize;
    for (std::size_t r = 0; r < records; ++r) {
      const unsigned char* rec = block.data() + r * kUserRecordSize;
      const char* stored = reinterpret_cast<const char*>(rec + user_field::name.offset);
      const std::size_t len = ::strnlen(stored, kNameBytes);
      // The stored name is folded but keeps its case; an empty one matches.
      if (len > key_len) continue;
      std::memcpy(folded, stored, len);
      fold_in_place(folded, len);
      if (len == 0 || ::memmem(key, key_len, folded, len) != nullptr) return parse_user_record(rec);
    }
    // A short block is the end of the file (a trailing piece is no record).
    if (got < block.size()) return std::nullopt;
  }
}

void encode_last_caller(const LastCallerRecord& r, unsigned char* out) {
  for (const LcField& f : kLastCallerLayout) {
    std::visit([&](auto member) { put_field(out, f, r.*member); }, f.member);
  }
}

LastCallerRecord decode_last_caller(const unsigned char* in) {
  LastCallerRecord r;
  for (const LcField& f : kLastCallerLayout) {
    std::visit([&](auto member) { get_field(in, f, r.*member); }, f.member);
  }
  return r;
}

std::int64_t for_each_last_caller_newest_first(File& db, const std::function<bool(const LastCallerRecord&)>& take,
                                               std::int64_t from) {
  constexpr std::int64_t kRecord = static_cast<std::int64_t>(kLastCallerRecordSize);
  std::string chunk;
  std::int64_t chunk_start = 0;  // file position of chunk[0]
  std::int64_t chunk_records = kFirstChunkRecords;
  const std::int64_t newest = db.size() - kRecord;
  for (std::int64_t pos = from < 0 || from > newest ? newest : from; pos >= 0; pos -= kRecord) {
    if (pos < chunk_start || pos + kRecord > chunk_start + static_cast<std::int64_t>(chunk.size())) {
      // The records from pos back, as far as the chunk reaches, in one read.
      const std::int64_t back = std::min(chunk_records - 1, pos / kRecord);
      chunk_start = pos - back * kRecord;
      chunk.resize(static_cast<std::size_t>((back + 1) * kRecord));
      if (!db.seek(chunk_start) || !db.read_exact(chunk.data(), chunk.size())) return -1;
      chunk_records = std::min(chunk_records * 2, kMaxChunkRecords);
    }
    const auto* rec =
        reinterpret_cast<const unsigned char*>(chunk.data() + static_cast<std::size_t>(pos - chunk_start));
    if (!take(decode_last_caller(rec))) return pos;
  }
  return -1;
}

std::int64_t find_last_caller(File& db, std::int64_t pos, const LastCallerRecord& r) {
  constexpr std::int64_t kRecord = static_cast<std::int64_t>(kLastCallerRecordSize);
  // Trims while the file was let go drop the oldest records and move the
  // rest towards the start; appends leave the places as they were.
  constexpr std::int64_t kLookBack = 64;
  const std::int64_t size = db.size();
  unsigned char rec[kLastCallerRecordSize];
  for (std::int64_t k = 0; k <= kLookBack; ++k) {
    const std::int64_t at = pos - k * kRecord;
    if (at < 0) break;
    if (at + kRecord > size) continue;
    if (!db.seek(at) || !db.read_exact(rec, sizeof rec)) return -1;
    if (decode_last_caller(rec) == r) return at;
  }
  return -1;
}

std::string lc_path(const Config& cfg) { return cfg.config_dir + "tarnlcu.dat"; }
std::string lc_tmp_path(const Config& cfg) { return cfg.config_dir + "tarnlcu.tmp"; }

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
