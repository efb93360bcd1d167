// Repeatable random numbers: the 32-bit Mersenne Twister, whose output the
// language fixes exactly, with the stand-in's own integer arithmetic on top
// (the library's distributions differ between implementations).
#pragma once

#include <cstdint>
#include <random>

namespace bbssim {

class Rng {
 public:
  explicit Rng(std::uint32_t seed) : gen_(seed) {}
  std::uint32_t next() { return static_cast<std::uint32_t>(gen_()); }
  // 0 .. n-1 (n > 0).
  std::uint32_t below(std::uint32_t n) { return next() % n; }
  // lo .. hi inclusive.
  int range(int lo, int hi) { return lo + static_cast<int>(below(static_cast<std::uint32_t>(hi - lo + 1))); }
  // True with probability per_mille / 1000.
  bool chance(std::uint32_t per_mille) { return below(1000) < per_mille; }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(static_cast<std::uint32_t>(N))];
  }

 private:
  std::mt19937 gen_;
};

}  // namespace bbssim
