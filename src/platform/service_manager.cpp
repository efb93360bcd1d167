#include "platform/service_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/format.h"

namespace tarn::platform {
namespace {

bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The first unit of a control group path; a slice is no unit that runs.
std::string_view first_unit(std::string_view path) {
  std::size_t pos = 0;
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    const std::size_t end = path.find('/', pos);
    const std::string_view part = path.substr(pos, end == std::string_view::npos ? path.size() - pos : end - pos);
    if (!part.empty() && !ends_with(part, ".slice")) return part;
    if (end == std::string_view::npos) break;
    pos = end;
  }
  return {};
}

}  // namespace

std::string system_service_of_cgroup(std::string_view text) {
  std::string_view unified, named;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::string_view line = next_line(text, pos);
    // hierarchy-ID:controllers:path
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (id == "0" && controllers.empty()) unified = path;
    if (controllers == "name=systemd") named = path;
  }
  std::string_view unit = first_unit(unified);
  if (unit.empty()) unit = first_unit(named);
  // A unit name has a name before its type.
  if (unit.size() <= 8 || !ends_with(unit, ".service") || unit.substr(0, 5) == "user@") return {};
  return std::string(unit);
}

std::string own_system_service(const std::string& systemd_dir, const std::string& cgroup_file) {
  struct stat st {};
  if (::stat(systemd_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  const int fd = ::open(cgroup_file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string text;
  char buf[1024];
  // A few lines; more than 64 KiB is no cgroup file.
  while (text.size() < 65536) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return system_service_of_cgroup(text);
}

}  // namespace tarn::platform
