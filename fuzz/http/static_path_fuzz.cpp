// The static files' path mapping on its own: whatever the request path, a mapped file lies inside
// the web directory once joined to it and normalised.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "internal/server/static_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view path(reinterpret_cast<const char*>(data), size);
  auto relative = nookery::server::MapRequestPath(path);
  if (!relative) return 0;
  const std::filesystem::path root = "/srv/web";
  const std::filesystem::path joined = (root / *relative).lexically_normal();
  const std::filesystem::path back = joined.lexically_relative(root);
  if (back.empty() || *back.begin() == ".." || joined == root) std::abort();
  return 0;
}
