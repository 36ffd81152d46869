// The import file reader: any bytes, read as CSV and as JSON, either fail as a whole with a 400
// sentence or give entries whose texts are all storable (valid UTF-8, no NUL) and whose paths
// have between one and 64 levels, none empty; read in small batches they give the same entries.
// Whole files up to 4 MiB, the most a request carries. The apply step against a database replays
// this target's corpus in tests/importer/import_apply_replay_test.cpp (a fuzz run has no database).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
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

void CheckPath(const std::vector<std::string>& path) {
  if (path.empty() || path.size() > imp::kMaxPathLevels) std::abort();
  for (const auto& level : path) {
    if (level.empty() || !Storable(level)) std::abort();
  }
}

void Check(const nookery::Result<imp::Parsed>& parsed) {
  if (!parsed) {
    if (parsed.error().http_status() != 400 || parsed.error().message().empty()) std::abort();
    return;
  }
  for (const auto& t : parsed->things) {
    if (t.title.empty() || !Storable(t.title) || !Storable(t.description)) std::abort();
    CheckPath(t.place);
    for (const auto& tag : t.tags) {
      if (tag.empty() || !Storable(tag)) std::abort();
    }
  }
  for (const auto& p : parsed->places) CheckPath(p.path);
}

// Entries, things and refusals of a reading in batches of three, against the whole reading.
void CheckBatches(std::string_view text, imp::Kind kind, const nookery::Result<imp::Parsed>& whole) {
  size_t entries = 0, things = 0, refused = 0;
  auto error = imp::ParseInBatches(text, kind, "Europe/Berlin", 3, [&](imp::Parsed& batch) -> nookery::MaybeError {
    if (batch.entries > 3) std::abort();
    entries += static_cast<size_t>(batch.entries);
    things += batch.things.size();
    refused += batch.refused.size();
    return std::nullopt;
  });
  if (error.has_value() != !whole.has_value()) std::abort();
  if (error) return;
  if (entries != static_cast<size_t>(whole->entries) || things != whole->things.size() ||
      refused != whole->refused.size()) {
    std::abort();
  }
}

}  // namespace

// Whole files up to 4 MiB unless the command line says otherwise.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
  }
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  static char max_len[] = "-max_len=4194304";
  args.insert(args.begin() + 1, max_len);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (imp::Kind kind : {imp::Kind::kCsv, imp::Kind::kJson}) {
    auto parsed = imp::Parse(text, kind, "Europe/Berlin");
    Check(parsed);
    CheckBatches(text, kind, parsed);
  }
  return 0;
}
