#include "lastcallers/last_callers.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "formats/user_file.h"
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

// Eight bytes as one little-endian word: byte i in bits 8i to 8i + 7.
inline std::uint64_t word_at(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// The lowest set bit marks the first NUL byte of w (bits above it may be
// wrong, the lowest is exact); 0 when w has none.
inline std::uint64_t nul_bytes(std::uint64_t w) { return (w - kOnes) & ~w & kHighs; }

constexpr std::size_t kNameBytes = kUserNameField.size;
// Words enough for the name field and one byte after it.
constexpr std::size_t kWords = kNameBytes / 8 + 1;
static_assert(kUserNameField.offset + 8 * kWords <= kUserRecordSize, "the words stay within the record");

// The bytes of word w that belong to the name field.
constexpr std::uint64_t field_mask(std::size_t w) {
  if (8 * (w + 1) <= kNameBytes) return ~std::uint64_t{0};
  if (8 * w >= kNameBytes) return 0;
  return (std::uint64_t{1} << (8 * (kNameBytes - 8 * w))) - 1;
}

std::uint64_t fold_word(std::uint64_t word) {
  std::uint64_t folded = 0;
  for (int i = 7; i >= 0; --i) {
    const char c = static_cast<char>((word >> (8 * i)) & 0xFF);
    folded = (folded << 8) | static_cast<unsigned char>(fold_letter(c));
  }
  return folded;
}

// Word w of a user record's name field, folded; the bytes after the field
// count as its end.
inline std::uint64_t name_word(const unsigned char* field, std::size_t w) {
  const std::uint64_t word = word_at(field + 8 * w) & field_mask(w);
  return (word & kHighs) == 0 ? word : fold_word(word);
}

// One step of the hash of a name's words.
inline std::uint64_t hash_step(std::uint64_t h, std::uint64_t word) {
  h = (h ^ word) * 0x9E3779B97F4A7C15ULL;
  return h ^ (h >> 29);
}

// The hash of a name given as words (word(w) holds bytes 8w to 8w + 7, byte
// i in bits 8i to 8i + 7), its end a NUL byte: the words up to the one that
// holds the end, the bytes after the end as NUL. Words past that one are
// never asked for (they may stand on the next cache line).
template <class WordFn>
std::uint64_t name_hash(WordFn word) {
  std::uint64_t h = 0;
  for (std::size_t w = 0;; ++w) {
    const std::uint64_t bytes = word(w);
    const std::uint64_t end = nul_bytes(bytes);
    if (end == 0) {
      h = hash_step(h, bytes);
      continue;
    }
    // The bytes before the end: the end's lowest bit, shifted down by 7, is
    // the lowest bit of the end byte.
    const std::uint64_t before = ((end & (~end + 1)) >> 7) - 1;
    return hash_step(h, bytes & before) | 1;
  }
}

// The names that occur in a set of keys (every piece of each key), as the
// hashes of their words in an open table: a user record's name is compared
// with the keys only where its hash is among them, so that a look for many
// callers costs about what a look for one does. A name of eight bytes or
// more is first asked for by its first word alone, which most names are
// told by without the rest being read.
class KeyPieces {
 public:
  explicit KeyPieces(const std::vector<std::string>& keys) {
    std::vector<std::uint64_t> pieces;
    std::vector<std::uint64_t> firsts;
    for (const std::string& key : keys) {
      for (std::size_t from = 0; from < key.size(); ++from) {
        for (std::size_t len = 1; len <= kNameBytes && from + len <= key.size(); ++len) {
          // The piece as a name field holds it, NUL after it.
          unsigned char field[8 * kWords] = {};
          std::memcpy(field, key.data() + from, len);
          pieces.push_back(name_hash([&field](std::size_t w) { return word_at(field + 8 * w); }));
          if (len == 8) firsts.push_back(first_hash(word_at(field)));
        }
      }
    }
    fill(pieces_, pieces);
    fill(firsts_, firsts);
  }
  // Whether the name field of a user record, not empty, may occur in one of
  // the keys (a hash of its folded words among the pieces').
  bool may_hold(const unsigned char* field) const {
    const std::uint64_t first = name_word(field, 0);
    if (nul_bytes(first) == 0 && !has(firsts_, first_hash(first))) return false;
    return has(pieces_, name_hash([field, first](std::size_t w) { return w == 0 ? first : name_word(field, w); }));
  }

 private:
  // The hashes in an open table, and before it a bit per hash's top bits
  // (16 bits per hash or more, so that few names that are not there get
  // past the bits): the bits are small enough to stay in the processor's
  // nearest cache, the table is asked only where a bit is set.
  struct Table {
    std::vector<std::uint64_t> bits;
    int shift = 0;
    std::vector<std::uint64_t> slots;  // 0: free
    std::size_t mask = 0;
  };
  static std::uint64_t first_hash(std::uint64_t word) { return hash_step(0, word) | 1; }
  static void fill(Table& t, const std::vector<std::uint64_t>& hashes) {
    int bit_log = 12;
    while ((std::size_t{1} << bit_log) < 16 * hashes.size()) ++bit_log;
    t.bits.assign((std::size_t{1} << bit_log) / 64, 0);
    t.shift = 64 - bit_log;
    std::size_t size = 64;
    while (size < 2 * hashes.size()) size *= 2;
    t.slots.assign(size, 0);
    t.mask = size - 1;
    for (std::uint64_t h : hashes) {
      const std::uint64_t b = h >> t.shift;
      t.bits[b / 64] |= std::uint64_t{1} << (b % 64);
      std::size_t at = static_cast<std::size_t>(h) & t.mask;
      while (t.slots[at] != 0 && t.slots[at] != h) at = (at + 1) & t.mask;
      t.slots[at] = h;
    }
  }
  static bool has(const Table& t, std::uint64_t h) {
    const std::uint64_t b = h >> t.shift;
    if ((t.bits[b / 64] & (std::uint64_t{1} << (b % 64))) == 0) return false;
    for (std::size_t at = static_cast<std::size_t>(h) & t.mask; t.slots[at] != 0; at = (at + 1) & t.mask) {
      if (t.slots[at] == h) return true;
    }
    return false;
  }
  Table pieces_;
  Table firsts_;
};

// Whether the name field of a user record (up to its NUL, Ä Ö ä ö folded,
// case kept) occurs in the key; an empty name occurs in every key. Asked
// only of the few names whose hash KeyPieces found among the keys'.
bool occurs_in(const std::string& key, const unsigned char* field) {
  const char* text = reinterpret_cast<const char*>(field);
  const std::size_t len = ::strnlen(text, kNameBytes);
  if (len == 0) return true;
  if (len > key.size()) return false;
  char folded[kNameBytes];
  std::memcpy(folded, text, len);
  fold_in_place(folded, len);
  return ::memmem(key.data(), key.size(), folded, len) != nullptr;
}

// A look through user records for the first one whose name holds, for each
// of several keys at once: one reading of the file serves every caller
// looked up at that moment. What it finds it copies out.
struct UserLook {
  const KeyPieces* pieces;
  const std::string* keys;   // `count` of them
  std::size_t count;
  std::int64_t* at;          // per key: the record found, or -1
  unsigned char* records;    // per key: the record's bytes
  std::size_t left = 0;      // keys not found yet
};

std::int64_t first_holders(const unsigned char* bytes, std::size_t records, std::int64_t first, void* context) {
  auto* look = static_cast<UserLook*>(context);
  // A look from the file's first record starts afresh (a mapping that
  // failed half-way is followed by a reading from the start).
  if (first == 0) {
    for (std::size_t k = 0; k < look->count; ++k) look->at[k] = -1;
    look->left = look->count;
  }
  // Pages of the page cache are not in the processor's caches: the names of
  // records further on are asked for ahead, so that memory is read at its
  // full rate and not one record's wait at a time.
  constexpr std::size_t kAhead = 48;
  for (std::size_t r = 0; r < records; ++r) {
    const unsigned char* rec = bytes + r * kUserRecordSize;
    if (r + kAhead < records) {
      // The name's first two words, which most names end within (on the
      // record's next cache line, for some): the rest is seldom needed.
      const unsigned char* name = rec + kAhead * kUserRecordSize + kUserNameField.offset;
      __builtin_prefetch(name);
      __builtin_prefetch(name + 15);
    }
    const unsigned char* field = rec + kUserNameField.offset;
    // The hash of the name first, which tells most names from every key at
    // once (an empty name occurs in every key).
    if (field[0] != 0 && !look->pieces->may_hold(field)) continue;
    for (std::size_t k = 0; k < look->count; ++k) {
      if (look->at[k] >= 0 || !occurs_in(look->keys[k], field)) continue;
      std::memcpy(look->records + k * kUserRecordSize, rec, kUserRecordSize);
      look->at[k] = first + static_cast<std::int64_t>(r);
      if (--look->left == 0) return look->at[k];
    }
  }
  return kUserLookGoesOn;
}

bool open_db(System& sys, File& f, const std::string& path, Access access, Share share) {
  return open_retry(sys, f, path, access, share, Mode::Binary);
}

// Database records copied at a time by a trim that reads (about 32 KiB).
constexpr std::size_t kTrimBlockRecords = 256;

// A database from this size on is copied from its mapping, without the copy
// into a buffer that a read makes.
constexpr std::int64_t kMappedDatabase = std::int64_t{64} << 10;

// How many of the records from `bytes` on a trim keeps: whole ones, at most
// `most`, up to the first whose name is empty. Only the first byte of each
// is touched.
std::int64_t kept_records(const unsigned char* bytes, std::size_t length, std::int64_t most) {
  std::int64_t n = 0;
  for (std::size_t at = 0; n < most && at + kLastCallerRecordSize <= length && bytes[at] != 0;
       at += kLastCallerRecordSize) {
    ++n;
  }
  return n;
}

// The records a trim keeps, counted in the mapped database from the second
// on; they are written from the mapping afterwards (a write from a page cut
// off meanwhile fails, it raises nothing).
struct KeptRecords {
  std::int64_t from = 0;  // the first record looked at
  std::int64_t left = 0;
  const unsigned char* bytes = nullptr;  // the mapping, while it is kept
};
std::int64_t count_kept(const unsigned char* bytes, std::size_t length, void* context) {
  auto* kept = static_cast<KeptRecords*>(context);
  kept->bytes = bytes;
  const std::size_t at = static_cast<std::size_t>(kept->from) * kLastCallerRecordSize;
  if (length < at) return 0;
  return kept_records(bytes + at, length - at, kept->left);
}

// What a run of calls stored one at a time leaves. Without a margin, each
// that finds the database at its limit of lc_entries records drops the
// oldest record and keeps at most lc_entries - 1 of the following ones
// (stopping at one with an empty name) before it is appended. With a
// margin (lc_margin), the database grows to lc_entries plus the margin, and
// the call that finds it there keeps only the newest lc_entries - 1 (again
// up to one with an empty name) before it. Worked out for a batch of new
// records from the counts alone, what is left is the old records
// [old_from, old_end) and the new ones from new_from on; `trims` is false
// when the batch is only appended, and `whole` false when the result is not
// of that form (the records are then stored one at a time).
struct BatchPlan {
  bool trims = false;
  bool whole = true;
  std::int64_t old_from = 0;
  std::int64_t old_end = 0;
  std::size_t new_from = 0;
};

// How the database is cut back, from the settings.
struct TrimRule {
  std::uint32_t limit;  // lc_entries records in bytes, in 32-bit arithmetic (-1 never trims)
  std::int64_t margin;
  std::int64_t entries;
  std::int64_t keep;  // old records a trim keeps at most
};

TrimRule trim_rule(const Config& c) {
  return TrimRule{static_cast<std::uint32_t>(c.lc_entries) * static_cast<std::uint32_t>(kLastCallerRecordSize),
                  lc_margin(c), c.lc_entries, std::max<std::int64_t>(std::int64_t{c.lc_entries} - 1, 0)};
}

// Whether a call that finds `count` records in the database trims it: the
// size, as an unsigned 32-bit number, against lc_entries records; with a
// margin, the count against lc_entries plus the margin.
bool trims_at(std::int64_t count, const TrimRule& rule) {
  if (rule.margin > 0) return count >= rule.entries + rule.margin;
  return static_cast<std::uint32_t>(count * static_cast<std::int64_t>(kLastCallerRecordSize)) >= rule.limit;
}

// `kept_from(from, most)`: how many of the old records from `from` on a
// copy keeps (at most `most`, fewer where a record with an empty name stops
// it).
BatchPlan plan_batch(std::int64_t old_count, std::size_t batch, const TrimRule& rule,
                     const std::function<std::int64_t(std::int64_t from, std::int64_t most)>& kept_from) {
  BatchPlan p;
  p.old_end = old_count;
  std::size_t new_end = 0;  // the new run is [new_from, new_end)
  for (std::size_t j = 0; j < batch; ++j) {
    const std::int64_t count = (p.old_end - p.old_from) + static_cast<std::int64_t>(new_end - p.new_from);
    if (!trims_at(count, rule)) {
      new_end = j + 1;
      continue;
    }
    // The oldest go: one without a margin (an empty database has none);
    // with one, all but the newest lc_entries - 1.
    std::int64_t drop = rule.margin > 0 ? std::max<std::int64_t>(count - rule.keep, 0) : std::min<std::int64_t>(count, 1);
    const std::int64_t old_dropped = std::min(drop, p.old_end - p.old_from);
    p.old_from += old_dropped;
    drop -= old_dropped;
    p.new_from += static_cast<std::size_t>(drop);
    const std::int64_t old_most = std::min(rule.keep, p.old_end - p.old_from);
    bool stopped_at_empty = false;
    if (!p.trims) {
      // The old records are looked at by the first trim only: what it keeps
      // holds no empty name.
      const std::int64_t kept = old_most > 0 ? kept_from(p.old_from, old_most) : 0;
      stopped_at_empty = kept < old_most;
      p.old_end = p.old_from + kept;
      p.trims = true;
    } else {
      p.old_end = p.old_from + old_most;
    }
    const std::int64_t left = rule.keep - (p.old_end - p.old_from);
    const std::size_t new_kept =
        stopped_at_empty ? 0 : static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(new_end - p.new_from)));
    if (new_kept == 0) {
      p.new_from = j;
    } else if (p.new_from + new_kept != j) {
      p.whole = false;
      return p;
    }
    new_end = j + 1;
  }
  return p;
}

// Stores a batch whose plan trims: the kept old records and the new ones
// are copied into tarnlcu.tmp, put in place by replace_file_with, so the
// database is either the old file or the new one whole at every moment, and
// the new calls last with the trim. A small database is copied in blocks
// kept for the thread, a large one from its mapping: a trim of any size
// allocates nothing. False when the database was left in its place (the
// caller then appends the records to it). `recs` holds `batch` records.
bool trim_and_append(System& sys, std::int64_t old_count, const unsigned char* recs, std::size_t batch, bool& trimmed,
                     bool& whole) {
  trimmed = false;
  whole = true;
  const std::string path = lc_path(sys.config);
  File reader;
  if (!open_db(sys, reader, path, Access::Read, Share::DenyNone)) return false;
  constexpr std::int64_t kRecord = static_cast<std::int64_t>(kLastCallerRecordSize);
  platform::KeptMapping view;
  KeptRecords kept;
  std::int64_t mapped = platform::kLookFailed;
  thread_local std::vector<unsigned char> block(kLastCallerRecordSize * kTrimBlockRecords);
  const std::int64_t size = reader.size();
  const auto kept_from = [&](std::int64_t from, std::int64_t most) -> std::int64_t {
    if (size >= kMappedDatabase) {
      kept.from = from;
      kept.left = most;
      mapped = reader.look_mapped(view, static_cast<std::size_t>(size), count_kept, &kept);
      if (mapped >= 0) return mapped;
    }
    // Counted through blocks.
    std::int64_t n = 0;
    if (!reader.seek(from * kRecord)) return 0;
    for (;;) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::int64_t>(most - n, kTrimBlockRecords)) * kLastCallerRecordSize;
      const std::size_t got = reader.read(block.data(), want);
      const std::int64_t in_block = kept_records(block.data(), got, most - n);
      n += in_block;
      if (static_cast<std::size_t>(in_block) * kLastCallerRecordSize < want || n >= most) return n;
    }
  };
  const BatchPlan plan = plan_batch(old_count, batch, trim_rule(sys.config), kept_from);
  whole = plan.whole;
  if (!plan.whole || !plan.trims) return false;
  trimmed = true;
  // A copy that could not be written whole does not replace the database;
  // the records are then appended to it, and the next call trims it. Once
  // the copy is in place the records are stored, whether or not the sync
  // of the directory that follows went through.
  const unsigned char* fresh = recs + plan.new_from * kLastCallerRecordSize;
  const std::size_t fresh_bytes = (batch - plan.new_from) * kLastCallerRecordSize;
  bool renamed = false;
  platform::replace_file_with(
      path, lc_tmp_path(sys.config), Mode::Binary,
      [&](File& f, const std::string& name, Access access, Share share, Mode mode) {
        return open_retry(sys, f, name, access, share, mode);
      },
      [&](File& tmp) {
        const std::int64_t old_kept = plan.old_end - plan.old_from;
        if (mapped >= 0 && kept.bytes != nullptr) {
          return tmp.write(kept.bytes + plan.old_from * kRecord, static_cast<std::size_t>(old_kept * kRecord)) &&
                 tmp.write(fresh, fresh_bytes);
        }
        std::int64_t left = old_kept;
        if (left > 0 && !reader.seek(plan.old_from * kRecord)) return false;
        while (left > 0) {
          const std::size_t want =
              static_cast<std::size_t>(std::min<std::int64_t>(left, kTrimBlockRecords)) * kLastCallerRecordSize;
          const std::size_t got = reader.read(block.data(), want);
          const std::size_t end = static_cast<std::size_t>(kept_records(block.data(), got, left)) * kLastCallerRecordSize;
          if (!tmp.write(block.data(), end)) return false;
          if (end < want) break;
          left -= static_cast<std::int64_t>(end / kLastCallerRecordSize);
        }
        return tmp.write(fresh, fresh_bytes);
      },
      &renamed);
  return renamed;
}

// Opens the database for appending, never through a link (that is said on
// standard error), and cuts off a piece of a record that an earlier crash or
// full disk left at its end, so every record starts at a multiple of 125.
// `size` is then the size of the file.
// A call that could not be stored is told to whoever watches for failed
// writes (the alerts), with the reason the system gave.
void lost_call(System& sys, int n, const std::string& path) {
  const int err = errno;
  report_event(sys, EventKind::WriteFailed, n,
               "the call on node " + std::to_string(n) + " could not be written to " + path +
                   (err != 0 ? std::string(": ") + std::strerror(err) : std::string()));
}

bool open_for_append(System& sys, File& f, const std::string& path, std::int64_t& size) {
  if (!open_db(sys, f, path, Access::Append, Share::DenyReadWrite)) {
    if (f.link_refused()) {
      std::lock_guard<platform::ScreenLock> hold(sys.screen_lock);
      write_stderr(sys, "\nERROR: " + path + " is a link! The call is not recorded.\n\n");
    }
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

LastCallerRecord build_record(const LoginSnapshot& snap, const UserRecord& user, std::uint32_t speed, int n,
                              std::string_view name, std::time_t at) {
  LastCallerRecord r;
  r.name = caller_key(name).substr(0, kTextChars);
  r.address = snap.address;
  r.city = snap.city;
  r.login_time = snap.login_time;
  r.logout_time = static_cast<std::uint32_t>(at);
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

std::string caller_key(std::string_view name) { return upper_ascii(fold_letters(name)); }

bool find_callers(System& sys, const std::vector<std::string>& names,
                  std::vector<std::optional<UserRecord>>& found) {
  assert(!sys.screen_lock.held_by_me());
  found.assign(names.size(), std::nullopt);
  if (names.empty()) return true;
  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (const std::string& name : names) keys.push_back(caller_key(name));
  std::vector<std::int64_t> at(keys.size(), -1);
  std::vector<unsigned char> records(keys.size() * kUserRecordSize);
  const KeyPieces pieces(keys);
  UserLook look{&pieces, keys.data(), keys.size(), at.data(), records.data()};
  if (look_through_user_file(sys, first_holders, &look) == -1) return false;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (at[k] >= 0) found[k] = parse_user_record(records.data() + k * kUserRecordSize);
  }
  return true;
}

std::optional<UserRecord> find_caller(System& sys, std::string_view name, bool* no_user_file) {
  std::vector<std::optional<UserRecord>> found;
  const bool opened = find_callers(sys, {std::string(name)}, found);
  if (no_user_file != nullptr) *no_user_file = !opened;
  return opened ? found[0] : std::nullopt;
}

void login_snapshot_of(const UserRecord& user, std::time_t at, std::string& login_name, LoginSnapshot& snap) {
  snap = LoginSnapshot{};
  login_name = user.name.substr(0, kTextChars);
  snap.address = user.address.substr(0, kTextChars);
  snap.city = user.city.substr(0, kTextChars);
  snap.login_time = static_cast<std::uint32_t>(at);
  snap.msgs_left = static_cast<std::uint16_t>(user.msgs_left);
  snap.msgs_read = user.msgs_read;
  snap.msgs_grabbed = user.msgs_grabbed;
  snap.uploads = static_cast<std::uint16_t>(user.uploads);
  snap.downloads = static_cast<std::uint16_t>(user.downloads);
  snap.kbytes_up = user.kbytes_up;
  snap.kbytes_down = user.kbytes_down;
}

void end_record_of(const LoginSnapshot& snap, const UserRecord& user, std::uint32_t speed, int n,
                   std::string_view name, std::time_t at, unsigned char* rec) {
  encode_last_caller(build_record(snap, user, speed, n, name, at), rec);
}

Lookup look_up_login(System& sys, std::string_view node_name, std::time_t at, std::string& login_name,
                     LoginSnapshot& snap) {
  bool no_user_file = false;
  std::optional<UserRecord> user = find_caller(sys, node_name, &no_user_file);
  snap = LoginSnapshot{};
  login_name.clear();
  if (!user) return no_user_file ? Lookup::NoUserFile : Lookup::NotFound;
  login_snapshot_of(*user, at, login_name, snap);
  return Lookup::Found;
}

Lookup look_up_end(System& sys, const LoginSnapshot& snap, std::uint32_t speed, int n, std::string_view name,
                      std::time_t at, unsigned char* rec) {
  bool no_user_file = false;
  std::optional<UserRecord> user = find_caller(sys, name, &no_user_file);
  if (no_user_file) return Lookup::NoUserFile;
  if (!user) return Lookup::NotFound;
  end_record_of(snap, *user, speed, n, name, at, rec);
  return Lookup::Found;
}

namespace {

// The node of each of `count` records, told as stored or as lost.
void told_stored(System& sys, const unsigned char* recs, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    report_event(sys, EventKind::CallRecorded, decode_last_caller(recs + i * kLastCallerRecordSize).node);
  }
}
void told_lost(System& sys, const unsigned char* recs, std::size_t count, const std::string& path) {
  for (std::size_t i = 0; i < count; ++i) {
    lost_call(sys, decode_last_caller(recs + i * kLastCallerRecordSize).node, path);
  }
}

}  // namespace

void store_calls(System& sys, const unsigned char* recs, std::size_t count) {
  assert(!sys.screen_lock.held_by_me());
  if (count == 0) return;
  const std::string path = lc_path(sys.config);
  File f;
  std::int64_t size = 0;
  errno = 0;
  if (!open_for_append(sys, f, path, size)) return told_lost(sys, recs, count, path);
  const std::int64_t records = size / static_cast<std::int64_t>(kLastCallerRecordSize);
  if (trims_at(records + static_cast<std::int64_t>(count) - 1, trim_rule(sys.config))) {
    // Some of the batch meets the database at its limit: one trim for all.
    f.close();
    bool trimmed = false;
    bool whole = true;
    if (trim_and_append(sys, records, recs, count, trimmed, whole)) return told_stored(sys, recs, count);
    if (!whole) {
      for (std::size_t i = 0; i < count; ++i) store_calls(sys, recs + i * kLastCallerRecordSize, 1);
      return;
    }
    if (!open_for_append(sys, f, path, size)) return told_lost(sys, recs, count, path);
  }
  // All or nothing: what a failed write left is cut off again. The calls
  // are on the disk before the function returns, so that a power loss after
  // it keeps them, as it keeps calls that went in with a trim.
  if (!f.write(recs, count * kLastCallerRecordSize)) {
    f.truncate(size);
    return told_lost(sys, recs, count, path);
  }
  f.sync();
  told_stored(sys, recs, count);
}

void record_login(System& sys, int n, std::string_view node_name) {
  assert(sys.screen_lock.held_by_me());
  if (n < 1 || n > kMaxNodes) return;
  std::string login_name;
  LoginSnapshot snap;
  const std::time_t at = sys.now();
  const std::string name(node_name);
  Lookup found{};
  {
    const platform::ScreenLockGap gap(sys.screen_lock);
    found = look_up_login(sys, name, at, login_name, snap);
  }
  if (found == Lookup::NoUserFile) report_no_user_file(sys);
  sys.nodes[static_cast<std::size_t>(n)].login_name = login_name;
  lastcallers_state(sys).snapshots[static_cast<std::size_t>(n)] = snap;
}

void record_logout(System& sys, std::uint32_t speed, int n, std::string_view name) {
  assert(sys.screen_lock.held_by_me());
  if (n < 1 || n > kMaxNodes) return;
  const LoginSnapshot snap = lastcallers_state(sys).snapshots[static_cast<std::size_t>(n)];
  const std::string caller(name);
  const std::time_t at = sys.now();
  unsigned char rec[kLastCallerRecordSize];
  Lookup found{};
  {
    const platform::ScreenLockGap gap(sys.screen_lock);
    found = look_up_end(sys, snap, speed, n, caller, at, rec);
    if (found == Lookup::Found) store_calls(sys, rec, 1);
  }
  if (found == Lookup::NoUserFile) report_no_user_file(sys);
  if (found == Lookup::NotFound) forget_login(sys, n);
}

void report_no_user_file(System& sys) {
  assert(sys.screen_lock.held_by_me());
  write_stderr(sys, "\nERROR: " + sys.bbbs.user_path + " not found!\n\n");
}

void forget_login(System& sys, int n) {
  assert(sys.screen_lock.held_by_me());
  NodeState& node = sys.nodes[static_cast<std::size_t>(n)];
  LoginSnapshot& snap = lastcallers_state(sys).snapshots[static_cast<std::size_t>(n)];
  const std::uint32_t login_time = snap.login_time;
  node.login_name.clear();
  snap = LoginSnapshot{};
  snap.login_time = login_time;
}

}  // namespace tarn
