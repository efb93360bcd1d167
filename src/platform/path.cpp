/*
 * Finds a file by name along a colon-separated list of directories, reads it whole, and takes
 * paths apart. Both forms of search_path end in the same loop, and read_config_text uses it for
 * its second choice. directory_of and base_name work on the string alone, so the path need not
 * exist.
 */
#include "platform/path.h"

#include "platform/file.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::platform {

namespace {

// A file the search may return: readable, and not a directory (a directory
// of that name opens but cannot be read as a file).
bool readable_file(const std::string& path) {
  struct stat st;
  return ::access(path.c_str(), R_OK) == 0 && ::stat(path.c_str(), &st) == 0 &&
         !S_ISDIR(st.st_mode);
}

}  // namespace

std::string search_path(const std::string& name) {
  const char* value = std::getenv("PATH");
  return search_path(name, value ? value : "");
}

std::string search_path(const std::string& name, const std::string& path_value) {
  if (name.empty()) return {};
  // The name as given wins over each entry of the list.
  if (readable_file(name)) return name;
  std::size_t start = 0;
  // With "/bin: /opt/" and the name "x" this tries "/bin/x", then "/opt/x". The last entry moves
  // start past the size, which ends the loop.
  while (start <= path_value.size()) {
    std::size_t end = path_value.find(':', start);
    if (end == std::string::npos) end = path_value.size();
    std::size_t b = start;
    std::size_t e = end;
    while (b < e && (path_value[b] == ' ' || path_value[b] == '\t')) ++b;
    while (e > b && (path_value[e - 1] == ' ' || path_value[e - 1] == '\t')) --e;
    // An empty or blank entry is skipped, not read as the current directory.
    if (e > b) {
      std::string candidate = path_value.substr(b, e - b);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (readable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

bool read_config_text(const std::string& name, std::string& text, std::string& found, std::string* opened,
                      FileOwnership* ownership) {
  // Set before any open, so the caller has the search result even on failure.
  found = search_path(name);
  File f;
  std::string at = name;
  if (!f.open(name, Access::Read, Share::DenyWrite, Mode::Text)) {
    at = found;
    if (found.empty() || !f.open(found, Access::Read, Share::DenyWrite, Mode::Text)) return false;
  }
  if (opened != nullptr) *opened = at;
  // Asked of the open file, so that it is the one that was read.
  if (ownership != nullptr && !f.ownership(*ownership)) return false;
  text = f.read_rest();
  return true;
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // The slash stays, so both parts join up again: "a/b" gives "a/" here and "b" from base_name.
  return path.substr(0, slash + 1);
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string& to_native_separators(std::string& path) {
  // Backslashes after the first 32000 bytes stay as they are.
  const std::size_t limit = path.size() < 32000 ? path.size() : 32000;
  for (std::size_t i = 0; i < limit; ++i) {
    if (path[i] == '\\') path[i] = '/';
  }
  return path;
}

std::string executable_path() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts a long path without an error and adds no NUL, so only a result shorter than
    // the buffer is surely whole. A full buffer is doubled and read again, up to 1 MiB.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= (1u << 20)) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace tarn::platform
