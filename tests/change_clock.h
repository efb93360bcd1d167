// For tests that tell a file written again from the file it was: a wait for
// the file system's change times to move on.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "test_util.h"

namespace testutil {

// Waits until a change made now gets a later change time than the file at
// `path` has: a file system whose clock for the stamps ticks coarsely could
// otherwise give the file emptied and written again its old stamp, and no
// stat could tell the two files apart.
inline void let_the_change_clock_move(const std::string& path) {
  struct stat was {};
  ASSERT_EQ(::stat(path.c_str(), &was), 0);
  const std::string probe = path + ".probe";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    write_file(probe, "x");
    struct stat now {};
    ASSERT_EQ(::stat(probe.c_str(), &now), 0);
    if (now.st_ctim.tv_sec > was.st_ctim.tv_sec ||
        (now.st_ctim.tv_sec == was.st_ctim.tv_sec && now.st_ctim.tv_nsec > was.st_ctim.tv_nsec))
      break;
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the file system's change times stood still for 5 s";
    usleep(1000);
  }
  std::remove(probe.c_str());
}

}  // namespace testutil
