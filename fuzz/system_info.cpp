// The system information readers: the mount table parser and the volume
// labels of a by-label directory. The input: a piece of label link names
// (separated by line feeds), then a mount table text.
// Mount table: no more entries than lines; every entry written back with
// the kernel's escapes parses to itself again; and an entry's fields hold
// no blank, tab or line feed that was not escaped in the text.
// Labels: one link per name to a device file of its own; each device's
// label is its link's name with udev's \xHH escapes decoded (decoded here),
// and a file no link names has none.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "platform/system_info.h"

namespace {

std::string escaped(const std::string& field) {
  static constexpr char kOct[] = "01234567";
  std::string out;
  for (const char c : field) {
    const auto b = static_cast<unsigned char>(c);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      out += '\\';
      out += kOct[(b >> 6) & 7];
      out += kOct[(b >> 3) & 7];
      out += kOct[b & 7];
    } else {
      out += c;
    }
  }
  return out;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decoded_label(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0 &&
        hex(name[i + 3]) >= 0) {
      out += static_cast<char>(hex(name[i + 2]) * 16 + hex(name[i + 3]));
      i += 3;
    } else {
      out += name[i];
    }
  }
  return out;
}

void check_mounts(const std::string& text) {
  const std::vector<tarn::platform::MountEntry> entries = tarn::platform::parse_mount_table(text);
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  fuzz::check(entries.size() <= lines, "no more entries than lines");
  std::string again;
  for (const auto& e : entries) {
    again += escaped(e.device) + " " + escaped(e.mount_point) + " " + escaped(e.fs_type) + " rw 0 0\n";
  }
  fuzz::check(tarn::platform::parse_mount_table(again) == entries, "entries written back parse to themselves");
  // A field with a blank, tab or line feed in it got it from an escape.
  if (text.find('\\') == std::string::npos) {
    for (const auto& e : entries) {
      for (const std::string* f : {&e.device, &e.mount_point, &e.fs_type})
        fuzz::check(f->find_first_of(" \t\n") == std::string::npos, "unescaped separators split fields");
    }
  }
}

void check_labels(const std::string& names_piece) {
  fuzz::ScratchDir& dir = fuzz::scratch();
  const std::string by_label = dir.file("by-label");
  const std::string devices = dir.file("dev");
  std::error_code ec;
  std::filesystem::remove_all(by_label, ec);
  std::filesystem::remove_all(devices, ec);
  std::filesystem::create_directories(by_label);
  std::filesystem::create_directories(devices);

  std::vector<std::string> names;
  std::string name;
  for (std::size_t i = 0; i <= names_piece.size() && names.size() < 8; ++i) {
    if (i == names_piece.size() || names_piece[i] == '\n') {
      // A directory entry's name: no '/', no NUL, not "." or "..", and new.
      const bool usable = !name.empty() && name.size() < 200 && name != "." && name != ".." &&
                          name.find_first_of(std::string("/\0", 2)) == std::string::npos &&
                          std::find(names.begin(), names.end(), name) == names.end();
      if (usable) names.push_back(name);
      name.clear();
    } else {
      name += names_piece[i];
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string device = devices + "/d" + std::to_string(i);
    dir.write("dev/d" + std::to_string(i), "");
    fuzz::check(::symlink(device.c_str(), (by_label + "/" + names[i]).c_str()) == 0, "the label link is made");
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string device = devices + "/d" + std::to_string(i);
    fuzz::check(tarn::platform::volume_label(device, by_label) == decoded_label(names[i]),
                "a device's label is its link's name, decoded");
  }
  dir.write("dev/unnamed", "");
  fuzz::check(tarn::platform::volume_label(devices + "/unnamed", by_label).empty(), "a device no link names has no label");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Pieces in(data, size);
  const std::string names = in.next();
  const std::string mounts = in.rest();
  check_mounts(mounts);
  check_labels(names);
  return 0;
}
