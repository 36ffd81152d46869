// Restore's manifest reader: any bytes are refused with a sentence or give a manifest whose
// members are plain relative names inside the archive's own folders, and which reads back the
// same once written out again.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <filesystem>

#include "internal/services/backup/manifest.hpp"

namespace backup = nookery::services::backup;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = backup::ParseManifest(text);
  if (!manifest) {
    if (!manifest.error().message().starts_with("the archive was refused, nothing was changed: ")) std::abort();
    return 0;
  }
  for (const auto& m : manifest->members) {
    if (m.name.empty() || m.name.front() == '/' || m.name.find('\0') != std::string::npos) std::abort();
    for (const auto& part : std::filesystem::path(m.name)) {
      if (part == ".." || part == "." || part.empty()) std::abort();
    }
    if (!m.name.starts_with("files/") && !m.name.starts_with("data/") && m.name != "database.sql") std::abort();
  }
  auto again = backup::ParseManifest(backup::ManifestText(*manifest));
  if (!again || backup::ManifestText(*again) != backup::ManifestText(*manifest)) std::abort();
  return 0;
}
