// Whether the console runs as a service of systemd, told the way systemd
// tells it: systemd is the init when its runtime directory
// /run/systemd/system exists, and a process's unit is named by its control
// group in /proc/self/cgroup.
#pragma once

#include <string>
#include <string_view>

namespace tarn::platform {

// The system service named by a /proc/PID/cgroup text: the first unit in the
// path of the unified hierarchy ("0::/system.slice/tarn.service" gives
// "tarn.service"; a subgroup below it changes nothing), or of systemd's own
// hierarchy ("name=systemd") where the unified one has no path. Empty when
// that unit is no service, or is a user's own service manager (user@N.service,
// whose units belong to that manager), or when no line names one.
std::string system_service_of_cgroup(std::string_view cgroup_text);

// The system service this process runs in: empty unless systemd_dir exists
// as a directory and cgroup_file names one (see above).
std::string own_system_service(const std::string& systemd_dir = "/run/systemd/system",
                               const std::string& cgroup_file = "/proc/self/cgroup");

}  // namespace tarn::platform
