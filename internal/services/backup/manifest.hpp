#pragma once
// What an archive says about itself, and the instance's signature over it.
//
// format 1 (older builds): database.sql, a pg_dump of the database, and files/...
// format 2: data/TABLE.copy, each table's rows in COPY's text form, with the columns in the
//   manifest's "columns" and the identity counters in "sequences"; database.sql, pg_dump's plain
//   dump of the same snapshot for replaying by hand with psql (a restore never reads it); files/...
//
// manifest.json is the first member, manifest.sig (HMAC-SHA256 of manifest.json's bytes under
// BACKUP_KEY, in hex) the second when the archive is signed. The manifest lists every other
// member with its size and SHA-256, so the signature covers the whole archive.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"

namespace nookery::services::backup {

inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::string_view kSignatureName = "manifest.sig";
inline constexpr std::string_view kDumpName = "database.sql";
inline constexpr std::string_view kDataDir = "data";
inline constexpr std::string_view kFilesDir = "files";
// The longest manifest read: a few hundred thousand photos.
inline constexpr size_t kMaxManifestBytes = 64u << 20;

struct ArchiveMember {
  std::string name;
  uint64_t size = 0;
  std::string sha256;
};

struct SequenceValue {
  int64_t value = 1;
  bool called = false;
};

struct Manifest {
  int format_version = 0;
  int schema_version = 0;
  std::string service_version;
  std::string created_at;
  std::vector<std::pair<std::string, int64_t>> tables;           // rows per table
  std::map<std::string, std::vector<std::string>> columns;       // format 2: the data files' columns
  std::map<std::string, SequenceValue> sequences;                // format 2
  std::vector<ArchiveMember> members;
};

// "the archive was refused, nothing was changed: WHY"
Error Refused(const std::string& why);

// A table, column or sequence name as the schema's own: lower case, digits and underscores.
bool PlainName(std::string_view name);

// Checks everything a manifest says that can be checked without the rest of the archive: known
// format, sane numbers and names, members only where an archive of its format keeps them, none
// twice. Errors are refusals.
Result<Manifest> ParseManifest(std::string_view text);
std::string ManifestText(const Manifest& manifest);

// SHA-256 of a member, fed piece by piece; Hex() ends it.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const char* data, size_t size);
  std::string Hex();

 private:
  void* ctx_;
};

// The signature member's text for `manifest_text`.
std::string Sign(std::string_view manifest_text, std::string_view key);
// Whether `signature_text` (a signature member) is that of `manifest_text` under `key`.
bool SignatureMatches(std::string_view manifest_text, std::string_view signature_text, std::string_view key);

}  // namespace nookery::services::backup
