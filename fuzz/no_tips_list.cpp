// The no-tips list through list_file_contains, list_file_add and
// list_file_remove. The input: the old list, then operations, each a byte
// (its low two bits: 0 contains, 1 add, 2 remove, 3 the list is deleted)
// and a piece holding the name. Each result and each file afterwards must
// agree with a model: the file read in text mode (CR LF as LF) is cut into
// pieces of at most 79 characters, each ending at the first line feed; a
// name matches a piece it occurs in.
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

bool model_contains(const std::string& raw, const std::string& name) {
  for (const std::string& p : pieces_of(raw)) {
    if (p.find(name) != std::string::npos) return true;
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
        const tarn::ListAddResult r = tarn::list_file_add(path, name);
        fuzz::check(r == (had ? tarn::kListHadName : tarn::kListAdded), "add agrees with the model");
        if (!had) raw += text_write(name + "\n");
        exists = true;
        break;
      }
      case 2: {
        fuzz::check(tarn::list_file_remove(path, name) == tarn::kListRemoved, "a removal is done");
        if (!exists) break;
        std::string kept;
        for (const std::string& p : pieces_of(raw)) {
          if (p.find(name) == std::string::npos) kept += p;
        }
        raw = text_write(kept);
        fuzz::check(!model_contains(raw, name) || name.empty(), "a removed name is no longer found");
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
