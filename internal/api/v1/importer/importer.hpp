#pragma once
// POST /api/v1/import (behind the token guard): a file of the web app's JSON or CSV export, or a
// simple CSV, in the body with Content-Type application/json or text/csv. ?dry_run=1 (or true)
// answers the same report and keeps nothing. The report lists the places, things and tags created
// and every refused line with its number and reason; a file that cannot be read at all is 400
// {"error": ...}. At most kMaxImportsAtOnce run at once; another is 429 with Retry-After.

#include <memory>
#include <string_view>

#include "internal/core/error.hpp"
#include "internal/http/message.hpp"
#include "internal/interfaces/repositories.hpp"

namespace nookery::api::v1::importer {

http::Handler ImportHandler(const interfaces::UnitOfWork& work);

inline constexpr int kMaxImportsAtOnce = 2;
inline constexpr int kImportRetryAfterSeconds = 5;

// Whether the query string asks for a dry run: dry_run=1 or true is one, 0, false or no dry_run
// is an import that is kept; any other value is a 400 with a sentence.
Result<bool> IsDryRun(std::string_view query);

}  // namespace nookery::api::v1::importer
