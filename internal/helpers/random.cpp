#include "internal/helpers/random.hpp"

#include <array>
#include <mutex>
#include <random>

namespace nookery::helpers {

namespace {

// One generator for the process, seeded once with several words of the OS entropy source.
// Re-seeding from the clock on each call would let two uploads in the same clock tick draw the
// same name, and the second file would overwrite the first.
struct SharedGenerator {
  SharedGenerator() {
    std::random_device device;
    std::array<std::random_device::result_type, 8> words;
    for (auto& w : words) w = device();
    std::seed_seq seq(words.begin(), words.end());
    engine.seed(seq);
  }

  std::mutex mutex;
  std::mt19937_64 engine;
};

SharedGenerator& Generator() {
  static SharedGenerator generator;
  return generator;
}

}  // namespace

std::string GenerateRandomString(std::size_t n) {
  std::string out(n, '\0');
  std::uniform_int_distribution<std::size_t> pick(0, kRandomAlphabet.size() - 1);
  SharedGenerator& g = Generator();
  std::lock_guard lock(g.mutex);
  for (char& c : out) c = kRandomAlphabet[pick(g.engine)];
  return out;
}

}  // namespace nookery::helpers
