#pragma once
// The OpenAPI 3.1 document of the routes added beside the Swagger document's, served at
// /docs/openapi.json. Each area describes its routes in a fragment file docs/openapi/<area>.json
// ({"paths": {...}, "components": {...}}); the fragments are embedded at build time and merged.

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "internal/core/error.hpp"

namespace nookery::docs {

// Name and text of every docs/openapi/*.json, sorted by name (generated at build time).
std::span<const std::pair<std::string_view, std::string_view>> OpenApiFragments();

// The base document with every fragment merged in; fails on a fragment that is not valid JSON of
// that shape or that describes an operation or schema another one already does.
Result<std::string> BuildOpenApi(std::span<const std::pair<std::string_view, std::string_view>> fragments);

// BuildOpenApi of the embedded fragments, built once.
const std::string& OpenApiDocument();

}  // namespace nookery::docs
