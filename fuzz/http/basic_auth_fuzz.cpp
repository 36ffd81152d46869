// The metrics page's Authorization header check: never crashes, and admits only the exact
// configured pair.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/metrics/metrics.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view header(reinterpret_cast<const char*>(data), size);
  std::string decoded;
  if (nookery::metrics::DecodeBase64(header, decoded)) {
    // Whatever decodes re-checks as a header of its own.
    nookery::metrics::CheckBasicAuth("Basic " + std::string(header), "u", "p");
  }
  if (nookery::metrics::CheckBasicAuth(header, "metrics", "s3cret")) {
    // Only "basic" + Base64("metrics:s3cret") may pass.
    std::string rest(header.substr(6));
    if (!nookery::metrics::DecodeBase64(rest, decoded) || decoded != "metrics:s3cret") __builtin_trap();
  }
  return 0;
}
