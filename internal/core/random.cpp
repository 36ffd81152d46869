#include "internal/core/random.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace nookery {

namespace {

// Fills the buffer from the kernel's secure source; blocks only until the pool is initialised at
// boot, which a running service has long passed.
void SecureBytes(unsigned char* out, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // No secure source means no private name can be made; nothing sensible can go on.
      std::abort();
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
}

}  // namespace

std::string GenerateRandomString(std::size_t n) {
  static_assert(kRandomAlphabet.size() == 62);
  // 248 is the largest multiple of 62 below 256: bytes from 248 up are thrown away so that each
  // character is exactly equally likely.
  constexpr unsigned kLimit = 256 / kRandomAlphabet.size() * kRandomAlphabet.size();
  std::string out;
  out.reserve(n);
  unsigned char buffer[64];
  while (out.size() < n) {
    // A few spare bytes cover the rejected ones, so one read nearly always suffices.
    std::size_t want = std::min(sizeof buffer, n - out.size() + 8);
    SecureBytes(buffer, want);
    for (std::size_t i = 0; i < want && out.size() < n; ++i) {
      if (buffer[i] < kLimit) out.push_back(kRandomAlphabet[buffer[i] % kRandomAlphabet.size()]);
    }
  }
  return out;
}

}  // namespace nookery
