// Request paths from the wire: the static-file mapping must never yield a path that climbs out
// of the web directory, and route matching must hand over only well-formed values.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/server/router.hpp"
#include "internal/server/static_files.hpp"

namespace {

// A mix of integer, text, fixed and wildcard patterns. Parameter names ending in "Id" select the
// integer check below, so a new integer parameter needs that ending to be covered.
const nookery::server::Pattern kPatterns[] = {
    nookery::server::Pattern("/api/v1/places/:placeId<int>"),
    nookery::server::Pattern("/api/v1/tags/:tagId<int>/thing/:thingId<int>"),
    nookery::server::Pattern("/api/v1/things/search/:search"),
    nookery::server::Pattern("/api/v1/things/notifications/expired"),
    nookery::server::Pattern("/docs/*"),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);

  if (auto relative = nookery::server::MapRequestPath(path)) {
    std::string_view r = *relative;
    if (r.find('\0') != r.npos || r.find('\\') != r.npos || r.starts_with('/')) std::abort();
    // Walks the segments one by one: "a//b" yields an empty segment and aborts, while the loop
    // ends quietly after the slash of "a/".
    while (!r.empty()) {
      size_t slash = r.find('/');
      std::string_view seg = r.substr(0, slash);
      if (seg.empty() || seg == "." || seg == "..") std::abort();
      r = slash == r.npos ? std::string_view() : r.substr(slash + 1);
    }
  }

  for (const auto& pattern : kPatterns) {
    auto params = pattern.Match(path);
    if (!params) continue;
    for (const auto& [name, value] : *params) {
      // The wildcard takes the rest of the path, so it may be empty or contain slashes.
      if (name == "*") continue;
      if (value.empty() || value.find('/') != std::string::npos) std::abort();
      if (name.ends_with("Id")) {
        int64_t v = 0;
        if (!nookery::server::ParseInt64(value, v)) std::abort();
        // strtoll reports overflow only through errno and never resets it, so it is cleared first.
        // The end pointer then shows whether the whole value was consumed.
        errno = 0;
        char* end = nullptr;
        long long expected = std::strtoll(value.c_str(), &end, 10);
        if (errno != 0 || *end != '\0' || expected != v) std::abort();
      }
    }
  }
  return 0;
}
