// The no-tips list through list_file_contains, list_file_add and
// list_file_remove. The input: the old list, then operations, each a byte
// (its low two bits: 0 contains, 1 add, 2 remove, 3 the list is deleted)
// and a piece holding the name. Each result and each file afterwards must
// agree with a model: the file read in text mode (CR LF as LF) is cut into
// pieces of at most 79 characters, each ending at the first line feed; a
// name stands in the list as its bytes with CR, LF and 0x10 each written as
// 0x10 and the byte + 0x40, and matches a piece that form occurs in; the
// empty name is never added or removed. No line of the list ever holds a
// name's line end, and a line added ends the list with a line end.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "messaging/node_person.h"

namespace {


std::string text_write(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::vector<std::string> pieces_of(const std::string& raw) {
  const std::string text = fuzz::text_mode(raw);
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    piece += c;
    if (c == '\n' || piece.size() == tarn::kListPiece) {
      pieces.push_back(piece);
      piece.clear();
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

std::string form_of(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '\r' || c == '\n' || c == '\x10') {
      out += '\x10';
      out += static_cast<char>(c + 0x40);
    } else {
      out += c;
    }
  }
  return out;
}

bool model_contains(const std::string& raw, const std::string& name) {
  for (const std::string& p : pieces_of(raw)) {
    if (p.find(form_of(name)) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Pieces in(data, size);
  fuzz::ScratchDir& dir = fuzz::scratch();
  const std::string path = dir.file("tarnntip.lst");
  dir.remove("tarnrfl.tmp");
  bool exists = true;
  std::string raw = in.next();
  dir.write("tarnntip.lst", raw);

  for (int op = 0; op < 16 && !in.done(); ++op) {
    const int what = in.byte() & 3;
    const std::string name = in.next();
    const bool had = exists && model_contains(raw, name);
    switch (what) {
      case 0:
        fuzz::check(tarn::list_file_contains(path, name) == (had ? 1 : 0), "contains agrees with the model");
        break;
      case 1: {
        const tarn::ListResult r = tarn::list_file_add(path, name);
        if (name.empty()) {
          fuzz::check(r == tarn::kListNoName, "the empty name is never added");
          break;
        }
        fuzz::check(r == (had ? tarn::kListHadName : tarn::kListAdded), "add agrees with the model");
        if (!had) {
          const std::string text = fuzz::text_mode(raw);
          if (exists && !text.empty() && text.back() != '\n') raw += "\r\n";
          raw += text_write(form_of(name) + "\n");
          // A line longer than a piece is matched piece by piece (names
          // are at most 28 characters, 56 in their list form).
          if (form_of(name).size() < tarn::kListPiece)
            fuzz::check(tarn::list_file_contains(path, name) == 1, "an added name is found");
        }
        exists = true;
        break;
      }
      case 2: {
        if (name.empty()) {
          fuzz::check(tarn::list_file_remove(path, name) == tarn::kListNoName, "the empty name is never removed");
          break;
        }
        fuzz::check(tarn::list_file_remove(path, name) == tarn::kListRemoved, "a removal is done");
        if (!exists) break;
        std::string kept;
        for (const std::string& p : pieces_of(raw)) {
          if (p.find(form_of(name)) == std::string::npos) kept += p;
        }
        raw = text_write(kept);
        fuzz::check(!model_contains(raw, name), "a removed name is no longer found");
        fuzz::check(tarn::list_file_contains(path, name) == 0, "the list no longer matches a removed name");
        break;
      }
      default:
        dir.remove("tarnntip.lst");
        exists = false;
        raw.clear();
        break;
    }
    if (exists) {
      fuzz::check(dir.read("tarnntip.lst") == raw, "the list file is the model's");
    } else {
      fuzz::check(tarn::list_file_contains(path, name) == 0, "a missing list contains nothing");
    }
    fuzz::check(dir.read("tarnrfl.tmp").empty(), "no temporary file is left behind");
  }
  return 0;
}
