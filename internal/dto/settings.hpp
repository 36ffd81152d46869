#pragma once
// The settings the web app reads (GET /api/v1/settings/public).

#include <string>

#include "internal/json/writer.hpp"

namespace nookery::dto {

// {"public_url": PUBLIC_URL, "" when unset}
struct PublicSettingsResponse {
  std::string public_url;
};

void Write(json::Writer& w, const PublicSettingsResponse& r);
std::string ToJson(const PublicSettingsResponse& r);

}  // namespace nookery::dto
