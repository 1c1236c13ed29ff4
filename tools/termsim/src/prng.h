// Small seeded generator so that fault runs repeat exactly on any machine.
#pragma once

#include <cstdint>

namespace zarnek::termsim {

// splitmix64: tiny, fast, and its output depends only on the seed (unlike std::
// distributions, whose results differ between standard libraries).
class SplitMix64 {
  public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // Uniform in [0, n) for n > 0; the modulo bias is far below anything a soak can see.
    std::uint64_t below(std::uint64_t n) { return next() % n; }

  private:
    std::uint64_t state_;
};

}  // namespace zarnek::termsim
