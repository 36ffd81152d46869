// The import file reader: any bytes, read as CSV and as JSON, either fail as a whole with a 400
// sentence or give entries whose texts are all storable (valid UTF-8, no NUL) and whose paths
// have no empty level.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/services/importer/importer.hpp"

namespace {

namespace imp = nookery::services::importer;

bool Storable(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return false;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    if (c >= 0x80) {
      if ((c & 0xE0) == 0xC0) {
        n = 1;
      } else if ((c & 0xF0) == 0xE0) {
        n = 2;
      } else if ((c & 0xF8) == 0xF0) {
        n = 3;
      } else {
        return false;
      }
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

void Check(const nookery::Result<imp::Parsed>& parsed) {
  if (!parsed) {
    if (parsed.error().http_status() != 400 || parsed.error().message().empty()) std::abort();
    return;
  }
  for (const auto& t : parsed->things) {
    if (t.title.empty() || !Storable(t.title) || !Storable(t.description) || t.place.empty()) std::abort();
    for (const auto& level : t.place) {
      if (level.empty() || !Storable(level)) std::abort();
    }
    for (const auto& tag : t.tags) {
      if (tag.empty() || !Storable(tag)) std::abort();
    }
  }
  for (const auto& p : parsed->places) {
    if (p.path.empty()) std::abort();
    for (const auto& level : p.path) {
      if (level.empty() || !Storable(level)) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Check(imp::Parse(text, imp::Kind::kCsv, "Europe/Berlin"));
  Check(imp::Parse(text, imp::Kind::kJson));
  return 0;
}
