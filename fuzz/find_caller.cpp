// The lookup of a caller in bbbsuser.dat. The input: a piece with the name
// the node shows, then the user file. The record found must be the first
// whole record whose name (up to its NUL, at most 46 bytes, Ä Ö ä ö folded
// to A O a o) is empty or stands somewhere in the caller's key (the node's
// name folded the same way and upper-cased), decided here byte by byte. The
// same file behind 4,000 records that no key holds (a file of over a
// megabyte, which the lookup maps instead of reading) must give the same
// record. Looked up in one reading with other callers (pieces of the same
// name, so that they often hold records too), each gets what it would get
// alone.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/feature_states.h"
#include "core/state.h"
#include "fuzz_util.h"
#include "lastcallers/last_callers.h"

namespace {

constexpr std::size_t kRec = 273;
constexpr std::size_t kName = 46;

char folded(char c) {
  switch (static_cast<unsigned char>(c)) {
    case 0x8E: return 'A';
    case 0x99: return 'O';
    case 0x84: return 'a';
    case 0x94: return 'o';
    default: return c;
  }
}

std::string key_of(const std::string& node_name) {
  std::string k;
  for (char c : node_name) {
    c = folded(c);
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    k += c;
  }
  return k;
}

// The number of the first record the key holds, -1 for none.
long first_holder(const std::string& file, const std::string& key) {
  for (std::size_t r = 0; (r + 1) * kRec <= file.size(); ++r) {
    std::string name;
    for (std::size_t i = 0; i < kName && file[r * kRec + i] != '\0'; ++i) name += folded(file[r * kRec + i]);
    if (name.empty() || key.find(name) != std::string::npos) return static_cast<long>(r);
  }
  return -1;
}

// The name field as the lookup gives it back: up to its NUL.
std::string stored_name(const std::string& file, long r) {
  std::string name;
  for (std::size_t i = 0; i < kName && file[static_cast<std::size_t>(r) * kRec + i] != '\0'; ++i)
    name += file[static_cast<std::size_t>(r) * kRec + i];
  return name;
}

void expect_found(tarn::System& sys, const std::string& node_name, const std::string& file, long expected) {
  fuzz::scratch().write("bbbsuser.dat", file);
  bool missing = true;
  const std::optional<tarn::UserRecord> found = tarn::find_caller(sys, node_name, &missing);
  fuzz::check(!missing, "the user file is there");
  fuzz::check(found.has_value() == (expected >= 0), "a record is found exactly when one holds");
  if (found) fuzz::check(found->name == stored_name(file, expected), "the first record that holds is found");
}

void expect_found_together(tarn::System& sys, const std::vector<std::string>& names, const std::string& file) {
  fuzz::scratch().write("bbbsuser.dat", file);
  std::vector<std::optional<tarn::UserRecord>> found;
  fuzz::check(tarn::find_callers(sys, names, found), "the user file is there");
  fuzz::check(found.size() == names.size(), "an answer for every caller");
  for (std::size_t i = 0; i < names.size(); ++i) {
    const long expected = first_holder(file, key_of(names[i]));
    fuzz::check(found[i].has_value() == (expected >= 0), "a record is found exactly when one holds");
    if (found[i]) fuzz::check(found[i]->name == stored_name(file, expected), "the first record that holds is found");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Pieces in(data, size);
  const std::string node_name = in.next();
  const std::string file = in.rest();
  fuzz::ScratchDir& dir = fuzz::scratch();
  auto sys = std::make_unique<tarn::System>();
  tarn::FeatureStates features(*sys);
  sys->config.log_file = "-";
  sys->sleep = [](int) {};
  sys->bbbs.user_path = dir.file("bbbsuser.dat");
  const std::string key = key_of(node_name);
  const long expected = first_holder(file, key);
  expect_found(*sys, node_name, file, expected);
  // Lower-case letters never stand in a key.
  static const std::string kFiller = fuzz::filler_records(kRec, "filler", 4000);
  expect_found(*sys, node_name, kFiller + file, expected < 0 ? -1 : expected + 4000);
  const std::size_t half = node_name.size() / 2;
  const std::vector<std::string> together{node_name.substr(0, half), node_name, node_name.substr(half),
                                          node_name.substr(node_name.empty() ? 0 : 1)};
  expect_found_together(*sys, together, file);
  expect_found_together(*sys, together, kFiller + file);
  return 0;
}
