// A System over a temporary BBS node directory, with a counting sleep, and
// node message records packed and read at their offsets by the tests alone.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core_fixture.h"
#include "messaging/node_messages.h"
#include "test_util.h"

namespace msgtest {

constexpr std::size_t kRec = 340;
constexpr std::size_t kStatusRec = 58;

// Whether a row of the screen holds `text`.
inline bool shows(const tarn::console::Screen& s, const std::string& text) {
  for (int y = 0; y < s.height(); ++y)
    if (s.row_text(y).find(text) != std::string::npos) return true;
  return false;
}

// One message record as a writer must make it: zero-filled after each text.
inline std::string record(std::uint16_t from, const std::string& text, const std::string& sender,
                          std::uint16_t kind = 16) {
  std::string r(kRec, '\0');
  testutil::store16(r, 0, from);
  testutil::store16(r, 2, kind);
  testutil::store_text(r, 4, text.substr(0, 256));
  testutil::store_text(r, 260, sender.substr(0, 80));
  return r;
}

// The same as a BBS node may leave it: the bytes a reader must not look at
// (the kind, and what follows each text's NUL) hold 0xEE.
inline std::string poisoned(std::uint16_t from, const std::string& text, const std::string& sender) {
  std::string r(kRec, '\xEE');
  testutil::store16(r, 0, from);
  if (text.size() < 256) {
    testutil::store_text(r, 4, text);
    r[4 + text.size()] = '\0';
  } else {
    testutil::store_text(r, 4, text.substr(0, 256));
  }
  if (sender.size() < 80) {
    testutil::store_text(r, 260, sender);
    r[260 + sender.size()] = '\0';
  } else {
    testutil::store_text(r, 260, sender.substr(0, 80));
  }
  return r;
}

struct Message {
  std::uint32_t from = 0, kind = 0;
  std::string text, sender;
  bool zero_filled = true;  // every byte after each text's NUL is zero
};

inline std::uint32_t u16_at(const std::string& b, std::size_t off) {
  return static_cast<unsigned char>(b[off]) | (static_cast<unsigned char>(b[off + 1]) << 8);
}

inline std::string field_text(const std::string& b, std::size_t off, std::size_t width, bool& zero_filled) {
  std::string f = b.substr(off, width);
  std::size_t nul = f.find('\0');
  if (nul == std::string::npos) {
    zero_filled = false;
    return f;
  }
  if (f.find_first_not_of('\0', nul) != std::string::npos) zero_filled = false;
  return f.substr(0, nul);
}

// The whole records of a file, in order.
inline std::vector<Message> messages(const std::string& bytes) {
  std::vector<Message> out;
  for (std::size_t off = 0; off + kRec <= bytes.size(); off += kRec) {
    std::string r = bytes.substr(off, kRec);
    Message m;
    m.from = u16_at(r, 0);
    m.kind = u16_at(r, 2);
    m.text = field_text(r, 4, 256, m.zero_filled);
    m.sender = field_text(r, 260, 80, m.zero_filled);
    out.push_back(m);
  }
  return out;
}

// The texts of the records, in file order.
using Texts = std::vector<std::string>;
inline Texts texts(const std::vector<Message>& ms) {
  Texts out;
  for (const auto& m : ms) out.push_back(m.text);
  return out;
}

// Whether a take loop that ended at some instant lost nothing: `told`, the
// numbers of the records it delivered, are 0, 1, ... in order, and `left`,
// the numbers of the records still in the file, are every one of the
// `records` not yet delivered, in order; one at most is there once too
// often: the one delivered last (removed after its delivery) or one being
// moved.
inline testing::AssertionResult nothing_lost(const std::vector<int>& told, const std::vector<int>& left, int records) {
  for (std::size_t i = 0; i < told.size(); ++i) {
    if (told[i] != static_cast<int>(i))
      return testing::AssertionFailure() << "delivery " << i << " was record " << told[i] << ": out of order";
  }
  std::size_t i = 0;
  int extra = 0;
  if (!left.empty() && !told.empty() && left[0] == told.back()) {
    ++i;
    ++extra;
  }
  int expect = static_cast<int>(told.size());
  for (; i < left.size(); ++i) {
    if (i > 0 && left[i] == left[i - 1]) {
      ++extra;
      continue;
    }
    if (left[i] != expect) {
      return testing::AssertionFailure() << "at record " << i << ": a record not yet delivered is gone (record "
                                         << left[i] << " where " << expect << " was due), after " << told.size()
                                         << " deliveries";
    }
    ++expect;
  }
  if (expect != records) return testing::AssertionFailure() << "the newest records are gone: " << expect << " of " << records;
  if (extra > 1) return testing::AssertionFailure() << extra << " records are there twice: at most one may be";
  return testing::AssertionSuccess();
}

// A take whose delivery copies the record into `m`.
inline tarn::TakeResult take_into(tarn::System& sys, int node, tarn::NodeMessage& m) {
  return tarn::take_node_message(sys, node, [&m](const tarn::NodeMessage& got) { m = got; });
}

// Messaging runs mostly on worker threads, which take the screen lock
// themselves: the test starts without it.
struct Fixture : tarn::CoreFixture {
  Fixture() {
    sys.screen_lock.unlock();
    std::filesystem::create_directories(tmp.dir() + "node");
    sys.bbbs.node_dir = tmp.dir() + "node/";
    sys.bbbs.node_status_path = sys.bbbs.node_dir + "bbbsnode";
    sys.bbbs.node_count = 4;
    sys.config.own_node = 4;
    sys.config.config_dir = tmp.dir();
    sys.config.log_file = tmp.file("tarn.log");
  }
  std::string msg_path(int node) const { return sys.bbbs.node_dir + "bbbsmsg." + std::to_string(node); }
  std::string msg_file(int node) const { return testutil::read_file(msg_path(node)); }
  std::vector<Message> inbox(int node) const { return messages(msg_file(node)); }
  bool exists(const std::string& path) const { return std::filesystem::exists(path); }
  // A caller on node n as the monitor and the node table see them.
  void seat(int n, const std::string& login_name, std::uint32_t speed = 28800) {
    tarn::NodeState& s = sys.nodes[static_cast<std::size_t>(n)];
    s.user_present = 1;
    s.logged_in = 1;
    s.activity = 1;
    s.speed = speed;
    s.login_name = login_name;
  }
  std::string log() const { return testutil::read_file(sys.config.log_file); }
  // The log's texts, without the time stamps.
  std::vector<std::string> log_texts() const {
    std::vector<std::string> out;
    std::string l = log();
    std::size_t pos = 0;
    while (pos < l.size()) {
      std::size_t end = l.find("\r\n", pos);
      if (end == std::string::npos) end = l.size();
      out.push_back(l.substr(pos + 15, end - pos - 15));  // "HH:MM dd.mm.yy "
      pos = end + 2;
    }
    return out;
  }
};

}  // namespace msgtest
