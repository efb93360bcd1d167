#include "formats/last_caller.h"

#include <algorithm>
#include <cstdint>

#include "formats/record_layout.h"
#include "platform/le.h"

namespace tarn {
namespace {

// Records read from the end of the database at a time: the first read holds
// the rows of a usual bulletin or screen; when records are left out, later
// reads take more at once.
constexpr std::int64_t kFirstChunkRecords = 32;
constexpr std::int64_t kMaxChunkRecords = 1024;

// The layout of a last-callers record: every field at its offset and width,
// read and written from this one table. Integers are little-endian and
// packed without gaps; texts are NUL-terminated.
using LcColumn = record::Column<LastCallerRecord>;
constexpr LcColumn kLastCallerLayout[] = {
    {{0, 30}, &LastCallerRecord::name},
    {{30, 30}, &LastCallerRecord::address},
    {{60, 30}, &LastCallerRecord::city},
    {{90, 4}, &LastCallerRecord::login_time},
    {{94, 4}, &LastCallerRecord::logout_time},
    {{98, 2}, &LastCallerRecord::msgs_left},
    {{100, 4}, &LastCallerRecord::msgs_read},
    {{104, 4}, &LastCallerRecord::msgs_grabbed},
    {{108, 4}, &LastCallerRecord::kbytes_up},
    {{112, 4}, &LastCallerRecord::kbytes_down},
    {{116, 2}, &LastCallerRecord::uploads},
    {{118, 2}, &LastCallerRecord::downloads},
    {{120, 1}, &LastCallerRecord::node},
    {{121, 4}, &LastCallerRecord::speed},
};
static_assert(record::fits(kLastCallerLayout, kLastCallerRecordSize));
static_assert(record::packed(kLastCallerLayout, kLastCallerRecordSize));

}  // namespace

void encode_last_caller(const LastCallerRecord& r, unsigned char* out) {
  record::encode(kLastCallerLayout, kLastCallerRecordSize, r, out);
}

LastCallerRecord decode_last_caller(const unsigned char* in) { return record::decode(kLastCallerLayout, in); }

std::int64_t for_each_last_caller_newest_first(platform::File& db, const std::function<bool(const LastCallerRecord&)>& take,
                                               std::int64_t from, std::int64_t oldest) {
  constexpr std::int64_t kRecord = static_cast<std::int64_t>(kLastCallerRecordSize);
  std::string chunk;
  std::int64_t chunk_start = 0;  // file position of chunk[0]
  std::int64_t chunk_records = kFirstChunkRecords;
  const std::int64_t newest = db.size() - kRecord;
  const std::int64_t last = std::max<std::int64_t>(oldest, 0);
  for (std::int64_t pos = from < 0 || from > newest ? newest : from; pos >= last; pos -= kRecord) {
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

std::int64_t lc_margin(const Config& cfg) {
  const std::int64_t entries = cfg.lc_entries;
  constexpr std::int64_t kMostFitting = 0xFFFFFFFFLL / static_cast<std::int64_t>(kLastCallerRecordSize);
  if (entries < 8 || entries + entries / 8 > kMostFitting) return 0;
  return entries / 8;
}

std::int64_t oldest_shown(const platform::File& db, const Config& cfg) {
  if (lc_margin(cfg) == 0) return 0;
  constexpr std::int64_t kRecord = static_cast<std::int64_t>(kLastCallerRecordSize);
  return std::max<std::int64_t>(db.size() - kRecord * cfg.lc_entries, 0);
}

std::int64_t find_last_caller(platform::File& db, std::int64_t pos, const LastCallerRecord& r, std::int64_t margin) {
  constexpr std::int64_t kRecord = static_cast<std::int64_t>(kLastCallerRecordSize);
  // Trims while the file was let go drop the oldest records and move the
  // rest towards the start; appends leave the places as they were.
  const std::int64_t kLookBack = 64 + margin;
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

}  // namespace tarn

namespace tarn {

namespace {

// Where the login time stands, found in the layout table once.
constexpr le::Field kLoginTime = record::field_of(kLastCallerLayout, &LastCallerRecord::login_time);
static_assert(kLoginTime.size == 4, "the login time is a field of the layout");

}  // namespace

std::uint32_t last_caller_login_time(const unsigned char* rec) { return le::u32(rec, kLoginTime); }

}  // namespace tarn
