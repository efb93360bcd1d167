/*
 * Checks how the name of a process's system service is read from control group text, with an empty
 * string for none. One test feeds literal texts to the parser; the other uses files in a scratch
 * directory, so the result does not depend on how the test machine was booted.
 */
#include "platform/service_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/scratch_dir.h"

namespace tarn::platform {
namespace {

using testing::put_bytes;
using testing::ScratchDir;

TEST(SystemServiceOfCgroup, TheFirstUnitOfTheUnifiedPath) {
  struct Case {
    const char* what;
    const char* text;
    const char* unit;
  };
  // The user manager's path holds two .service components and still gives nothing, so the suffix
  // alone does not decide. In the hybrid text the 0:: line names only the root, so the unit has to
  // come from another line.
  const Case cases[] = {
      {"a system service", "0::/system.slice/tarn.service\n", "tarn.service"},
      {"a subgroup of the service", "0::/system.slice/tarn.service/payload\n", "tarn.service"},
      {"an instance in a slice of its own", "0::/system.slice/system-tarn.slice/tarn@bbs.service\n", "tarn@bbs.service"},
      {"a login session", "0::/user.slice/user-1000.slice/session-3.scope\n", ""},
      {"a user's own manager", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/tarn.service\n", ""},
      {"a scope of its own", "0::/system.slice/tarn-node-1-5.scope\n", ""},
      {"the root group (no systemd, a container)", "0::/\n", ""},
      {"hybrid: systemd's own hierarchy",
       "12:cpu,cpuacct:/system.slice/tarn.service\n1:name=systemd:/system.slice/tarn.service\n0::/\n",
       "tarn.service"},
      {"a type without a name", "0::/system.slice/.service\n", ""},
      {"no line end at the end", "0::/system.slice/tarn.service", "tarn.service"},
      {"lines without fields", "garbage\n0:\n::::\n", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(system_service_of_cgroup(c.text), c.unit) << c.what;
  }
}

// Only where systemd's runtime directory exists does the control group
// count.
TEST(OwnSystemService, NeedsSystemdAsTheInit) {
  ScratchDir dir;
  const std::string cgroup = dir.file("cgroup");
  // The text names a service, so the two empty results that follow can only come from the first
  // argument.
  put_bytes(cgroup, "0::/system.slice/tarn.service\n");
  const std::string systemd = dir.file("systemd");
  EXPECT_EQ(own_system_service(systemd, cgroup), "");
  put_bytes(systemd, "a file, not the directory");
  EXPECT_EQ(own_system_service(systemd, cgroup), "");
  const std::string run_dir = dir.file("run-systemd");
  ASSERT_EQ(::mkdir(run_dir.c_str(), 0755), 0);
  EXPECT_EQ(own_system_service(run_dir, cgroup), "tarn.service");
  // A missing control group file gives the empty name, even with the directory in place.
  EXPECT_EQ(own_system_service(run_dir, dir.file("no-cgroup")), "");
}

}  // namespace
}  // namespace tarn::platform
