// Restore's archive reader: any bytes, read as an archive into a scratch directory, are refused
// or give exactly the members the manifest lists, each within the directory, a plain file of the
// declared size; nothing else is written there.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "internal/services/backup/archive.hpp"

namespace backup = nookery::services::backup;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string pattern = (fs::temp_directory_path() / "nookery-archive-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 0;
  const fs::path dir = pattern;
  size_t at = 0;
  backup::TarGzReader reader([&](char* into, size_t capacity) -> nookery::Result<size_t> {
    size_t n = std::min(capacity, size - at);
    std::memcpy(into, data + at, n);
    at += n;
    return n;
  });
  backup::UnpackPolicy policy;
  policy.foreign = true;
  // Room for what a small input can honestly declare, beyond the spare the reader keeps.
  auto unpacked = backup::Unpack(reader, dir, policy, uint64_t{192} << 20);
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_symlink() || (!entry.is_directory() && !entry.is_regular_file())) std::abort();
    if (entry.is_regular_file()) found.insert(fs::relative(entry.path(), dir).string());
  }
  if (unpacked) {
    std::set<std::string> listed;
    for (const auto& m : unpacked->manifest.members) {
      listed.insert(m.name);
      if (fs::file_size(dir / m.name) != m.size) std::abort();
    }
    if (found != listed) std::abort();
  } else if (!unpacked.error().message().starts_with("the archive was refused, nothing was changed: ")) {
    std::abort();
  }
  fs::remove_all(dir);
  return 0;
}
