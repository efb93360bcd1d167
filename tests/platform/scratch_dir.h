// A fresh directory for one test and raw file access for fixtures,
// independent of the code under test.
#pragma once

#include <string>

#include "test_util.h"

namespace tarn::platform::testing {

class ScratchDir : public testutil::TempDir {
 public:
  // The directory without its trailing '/'.
  std::string path() const {
    std::string d = dir();
    d.pop_back();
    return d;
  }
};

inline void put_bytes(const std::string& path, const std::string& bytes) { testutil::write_file(path, bytes); }
inline std::string get_bytes(const std::string& path) { return testutil::read_file(path); }

}  // namespace tarn::platform::testing
