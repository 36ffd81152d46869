/*
 * Turns a backup's manifest into a checked Manifest and back into JSON text, and computes the
 * digests and signatures that go with it. ParseManifest accepts the text only as a whole: the
 * first thing out of place ends in a refusal, and later checks build on the table names gathered
 * earlier. ManifestText writes the same layout. Sign and SignatureMatches work on the exact bytes
 * of that text, so a signature has to be checked against the text as stored, not against a
 * manifest parsed and written again.
 */
#include "internal/services/backup/manifest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json.hpp>
#include <fmt/format.h>
#include <set>

namespace nookery::services::backup {

namespace {

// Format 1 needs the database dump among its members. Format 2 adds the columns, the sequences and
// one .copy member per table.
constexpr int kOldestFormat = 1;
constexpr int kNewestFormat = 2;
// The trailing space separates the label from the digits and is part of the text that gets
// compared.
constexpr std::string_view kSignaturePrefix = "hmac-sha256 ";

std::optional<int64_t> IntOf(const boost::json::value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64() && v->as_uint64() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(v->as_uint64());
  return std::nullopt;
}

// Capital digits are rejected, so an accepted digest has the same spelling that Sha256::Hex
// produces and the two can be compared as text.
bool IsHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A plain relative path below files/: no empty, "." or ".." part, no NUL, no control character.
bool FileMemberName(std::string_view name) {
  const std::string prefix = std::string(kFilesDir) + "/";
  if (!name.starts_with(prefix) || name.size() > 4000) return false;
  for (char c : name) {
    // The cast matters where char is signed: bytes of UTF-8 names from 0x80 up would be negative
    // there and be taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return false;
  }
  std::string_view rest = name.substr(prefix.size());
  // Checks one part per round. "a//b" fails on its empty second part, and "a/" fails too, because
  // an empty part remains after the slash.
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == ".." || part.size() > 255) return false;
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash + 1);
  }
}

// High half first, so the byte 0x3f becomes "3f".
std::string Hex(const unsigned char* bytes, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

}  // namespace

// load.cpp words its refusals with this as well. The text promises that nothing was changed, so it
// fits only where no change has been committed.
Error Refused(const std::string& why) { return Error("the archive was refused, nothing was changed: " + why); }

// Accepts a lower-case letter or underscore first, then digits too, up to 63 bytes, PostgreSQL's
// usual limit, beyond which it would shorten the name. With no dot or slash allowed, the name can
// also serve as a file name without leading to another directory.
bool PlainName(std::string_view name) {
  if (name.empty() || name.size() > 63 || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

Result<Manifest> ParseManifest(std::string_view text) {
  // Checked before parsing, so an oversized text costs no parsing work.
  if (text.size() > kMaxManifestBytes) return std::unexpected(Refused("its manifest is too large"));
  boost::json::parse_options options;
  // The manifest itself nests three levels, for example object, members, member; deeper input is
  // cut off by the parser.
  options.max_depth = 8;
  std::error_code ec;
  boost::json::value value = boost::json::parse(text, ec, {}, options);
  if (ec || !value.is_object()) return std::unexpected(Refused("its manifest is not readable JSON"));
  const auto& object = value.as_object();
  // A missing key or a value that is not a string reads as empty. That fails the check of
  // "format", but is accepted for service_version and created_at.
  auto text_of = [&](std::string_view key) -> std::string {
    const auto* v = object.if_contains(key);
    return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
  };
  if (text_of("format") != "nookery-backup") return std::unexpected(Refused("it is not a Nookery backup"));
  Manifest manifest;
  auto format_version = IntOf(object.if_contains("format_version"));
  if (!format_version) return std::unexpected(Refused("its manifest has no format version"));
  // The range is checked while the number is still 64 bits wide, so the cast to int below cannot
  // change it. The schema version's upper limit does the same for its cast.
  if (*format_version < kOldestFormat || *format_version > kNewestFormat) {
    return std::unexpected(Refused(fmt::format("it is in backup format {}, this build reads formats {} to {}",
                                               *format_version, kOldestFormat, kNewestFormat)));
  }
  manifest.format_version = static_cast<int>(*format_version);
  manifest.service_version = text_of("service_version");
  manifest.created_at = text_of("created_at");
  auto schema = IntOf(object.if_contains("schema_version"));
  if (!schema || *schema < 0 || *schema > 1000000) return std::unexpected(Refused("its manifest has no schema version"));
  manifest.schema_version = static_cast<int>(*schema);

  const auto* tables = object.if_contains("tables");
  if (tables == nullptr || !tables->is_object()) return std::unexpected(Refused("its manifest has no row counts"));
  // Kept beside manifest.tables, which holds the document's order, for the lookups by name in the
  // columns and members checks.
  std::set<std::string> table_names;
  for (const auto& [key, v] : tables->as_object()) {
    auto rows = IntOf(&v);
    if (!PlainName(key) || !rows || *rows < 0 || !table_names.insert(std::string(key)).second) {
      return std::unexpected(Refused("its manifest has a malformed row count"));
    }
    manifest.tables.emplace_back(std::string(key), *rows);
  }

  if (manifest.format_version >= 2) {
    const auto* columns = object.if_contains("columns");
    if (columns == nullptr || !columns->is_object()) return std::unexpected(Refused("its manifest lists no columns"));
    for (const auto& [key, v] : columns->as_object()) {
      if (!table_names.contains(std::string(key)) || !v.is_array() || v.as_array().empty()) {
        return std::unexpected(Refused("its manifest has malformed columns"));
      }
      std::vector<std::string> names;
      std::set<std::string> seen;
      for (const auto& c : v.as_array()) {
        if (!c.is_string() || !PlainName(c.as_string()) || !seen.insert(std::string(c.as_string())).second) {
          return std::unexpected(Refused("its manifest has malformed columns"));
        }
        names.emplace_back(c.as_string());
      }
      manifest.columns[std::string(key)] = std::move(names);
    }
    // Every key was found in table_names, so equal sizes mean that no table lacks its columns.
    // With tables a and b but columns only for a, 1 differs from 2 and the manifest is refused.
    if (manifest.columns.size() != table_names.size()) return std::unexpected(Refused("its manifest has malformed columns"));
    const auto* sequences = object.if_contains("sequences");
    if (sequences == nullptr || !sequences->is_object()) return std::unexpected(Refused("its manifest lists no sequences"));
    for (const auto& [key, v] : sequences->as_object()) {
      const auto* pair = v.is_array() ? &v.as_array() : nullptr;
      // Expects a pair such as [41, true]. Anything but an array of two leaves `number` empty, and
      // the test below then stops before it reads the second element.
      auto number = pair != nullptr && pair->size() == 2 ? IntOf(&(*pair)[0]) : std::nullopt;
      if (!PlainName(key) || !number || *number < 1 || !(*pair)[1].is_bool()) {
        return std::unexpected(Refused("its manifest has a malformed sequence"));
      }
      manifest.sequences[std::string(key)] = SequenceValue{*number, (*pair)[1].as_bool()};
    }
  }

  const auto* members = object.if_contains("members");
  if (members == nullptr || !members->is_array()) return std::unexpected(Refused("its manifest lists no members"));
  std::set<std::string> seen;
  for (const auto& v : members->as_array()) {
    if (!v.is_object()) return std::unexpected(Refused("its manifest has a malformed member"));
    const auto& m = v.as_object();
    const auto* name = m.if_contains("name");
    const auto* digest = m.if_contains("sha256");
    auto size = IntOf(m.if_contains("size"));
    if (name == nullptr || !name->is_string() || digest == nullptr || !digest->is_string() || !size || *size < 0) {
      return std::unexpected(Refused("its manifest has a malformed member"));
    }
    ArchiveMember member{std::string(name->as_string()), static_cast<uint64_t>(*size), std::string(digest->as_string())};
    bool allowed = FileMemberName(member.name);
    allowed = allowed || member.name == kDumpName;
    if (manifest.format_version >= 2) {
      const std::string prefix = std::string(kDataDir) + "/";
      // The 5 is the length of ".copy". The prefix ends in a slash, which ".copy" does not
      // contain, so the two cannot overlap and the length cannot go below zero. What is left
      // between them must be a table with a row count.
      if (member.name.starts_with(prefix) && member.name.ends_with(".copy")) {
        std::string table = member.name.substr(prefix.size(), member.name.size() - prefix.size() - 5);
        allowed = allowed || table_names.contains(table);
      }
    }
    // A repeated name is refused, so each member has just one size and digest. The name is cut to
    // 200 bytes for the message.
    if (!allowed || !IsHex64(member.sha256) || !seen.insert(member.name).second) {
      return std::unexpected(Refused("its manifest names a member it may not hold (" + member.name.substr(0, 200) + ")"));
    }
    manifest.members.push_back(std::move(member));
  }
  if (manifest.format_version == 1 && !seen.contains(std::string(kDumpName))) {
    return std::unexpected(Refused("it holds no database dump"));
  }
  if (manifest.format_version >= 2) {
    // A table with no rows needs its data member too.
    for (const auto& name : table_names) {
      if (!seen.contains(std::string(kDataDir) + "/" + name + ".copy")) {
        return std::unexpected(Refused("it holds no data for table " + name));
      }
    }
  }
  return manifest;
}

// Boost.JSON objects keep the order of insertion, so equal manifests give equal text. The final
// newline belongs to the text and counts towards a signature made over it.
std::string ManifestText(const Manifest& manifest) {
  boost::json::object tables;
  for (const auto& [table, rows] : manifest.tables) tables[table] = rows;
  boost::json::array list;
  for (const auto& m : manifest.members) {
    list.push_back(boost::json::object{{"name", m.name}, {"size", m.size}, {"sha256", m.sha256}});
  }
  boost::json::object out{
      {"format", "nookery-backup"},
      {"format_version", manifest.format_version},
      {"service_version", manifest.service_version},
      {"schema_version", manifest.schema_version},
      {"created_at", manifest.created_at},
      {"tables", tables},
  };
  if (manifest.format_version >= 2) {
    boost::json::object columns;
    for (const auto& [table, names] : manifest.columns) {
      boost::json::array a;
      for (const auto& n : names) a.push_back(boost::json::string(n));
      columns[table] = std::move(a);
    }
    boost::json::object sequences;
    for (const auto& [name, s] : manifest.sequences) sequences[name] = boost::json::array{s.value, s.called};
    out["columns"] = std::move(columns);
    out["sequences"] = std::move(sequences);
  }
  out["members"] = std::move(list);
  return boost::json::serialize(out) + "\n";
}

// Call Update as often as needed, in the order of the data, and then Hex once: finishing the
// digest closes the context, and nothing here starts it again.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr); }
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256::Update(const char* data, size_t size) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size); }
std::string Sha256::Hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest, &length);
  // The qualifier is needed, since a plain Hex here would name this method.
  return backup::Hex(digest, length);
}

// The result is one line of 77 bytes: the prefix of 12, 64 hex digits for the 32-byte HMAC-SHA256,
// and a newline.
std::string Sign(std::string_view manifest_text, std::string_view key) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(manifest_text.data()),
       manifest_text.size(), mac, &length);
  return std::string(kSignaturePrefix) + Hex(mac, length) + "\n";
}

bool SignatureMatches(std::string_view manifest_text, std::string_view signature_text, std::string_view key) {
  // An empty key would give a signature that anybody can compute, so without a key no signature
  // matches.
  if (key.empty()) return false;
  const std::string expected = Sign(manifest_text, key);
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides. Its running time does not depend on where they differ. The match is exact, so a
  // signature without its final newline fails.
  return signature_text.size() == expected.size() &&
         CRYPTO_memcmp(signature_text.data(), expected.data(), expected.size()) == 0;
}

}  // namespace nookery::services::backup
