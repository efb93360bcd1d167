// The program's own database of finished calls, tarnlcu.dat: one 125-byte
// record per call, oldest first. The layout is one table beside the encoder
// and the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/state.h"
#include "platform/file.h"

namespace tarn {

// One finished call. Texts hold at most 28 characters.
inline constexpr std::size_t kLastCallerRecordSize = 125;

struct LastCallerRecord {
  std::string name;  // folded and upper-cased
  std::string address;
  std::string city;
  std::uint32_t login_time = 0;
  std::uint32_t logout_time = 0;
  std::uint16_t msgs_left = 0;
  std::uint32_t msgs_read = 0;
  std::uint32_t msgs_grabbed = 0;
  std::uint32_t kbytes_up = 0;
  std::uint32_t kbytes_down = 0;
  std::uint16_t uploads = 0;
  std::uint16_t downloads = 0;
  std::int8_t node = 0;
  std::uint32_t speed = 0;  // 0 = local call
};

// Writes the record into 125 bytes (texts zero-filled after their end).
void encode_last_caller(const LastCallerRecord& r, unsigned char* out);
LastCallerRecord decode_last_caller(const unsigned char* in);

// The records of an open tarnlcu.dat, newest first: from the record 125
// bytes before the end back to the first, read from the end a chunk at a
// time, until `take` returns false. A chunk that cannot be read ends them.
void for_each_last_caller_newest_first(platform::File& db,
                                       const std::function<bool(const LastCallerRecord&)>& take);

// config_dir + "tarnlcu.dat" and config_dir + "tarnlcu.tmp".
std::string lc_path(const Config& cfg);
std::string lc_tmp_path(const Config& cfg);

}  // namespace tarn
