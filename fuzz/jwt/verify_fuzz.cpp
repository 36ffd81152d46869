// Bearer tokens from the wire: any bytes must be refused or verified, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/jwt/jwt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view token(reinterpret_cast<const char*>(data), size);
  (void)nookery::jwt::Verify(token, "fuzz-key", 1700000000);
  if (auto decoded = nookery::jwt::DecodeSegment(token)) {
    // Decoding what was encoded gives the bytes back.
    auto again = nookery::jwt::DecodeSegment(nookery::jwt::EncodeSegment(*decoded));
    if (!again || *again != *decoded) __builtin_trap();
  }
  return 0;
}
