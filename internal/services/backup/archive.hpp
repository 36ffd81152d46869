#pragma once
// Unpacking an archive into a scratch directory, trusting nothing it says: the manifest comes
// first, is checked and (by default) must carry this instance's signature before any other
// member is written; every member must be one the manifest lists, a plain file of exactly the
// declared size, and all of them must fit the free disk; each is hashed as it is written.
// Links, devices, sparse entries, absolute names and ".." are refused.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"
#include "internal/services/backup/manifest.hpp"
#include "internal/services/backup/tar_gz.hpp"

namespace nookery::services::backup {

struct UnpackPolicy {
  std::string_view key;  // BACKUP_KEY; empty: no archive counts as this instance's
  bool foreign = false;  // take an archive this instance did not sign (only its data is loaded anyway)
  bool judge_signature = true;  // false: report the signature, refuse nothing for it (checks only)
};

enum class Signature { kValid, kMissing, kWrong };

struct Unpacked {
  Manifest manifest;
  Signature signature = Signature::kMissing;
};

// Every member into `dir` (empty, private), checked as above. Errors are refusals.
Result<Unpacked> Unpack(const std::filesystem::path& archive, const std::filesystem::path& dir, const UnpackPolicy& policy);
Result<Unpacked> Unpack(TarGzReader& reader, const std::filesystem::path& dir, const UnpackPolicy& policy,
                        uint64_t free_bytes);

// The refusal for an archive whose signature is not this instance's.
Error SignatureRefusal(Signature signature, bool have_key);

}  // namespace nookery::services::backup
