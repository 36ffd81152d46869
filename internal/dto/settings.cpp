/*
 * Renders the public settings record as a JSON object with one key.
 */
#include "internal/dto/settings.hpp"

#include "internal/dto/render.hpp"

namespace nookery::dto {

void Write(json::Writer& w, const PublicSettingsResponse& r) {
  w.BeginObject().Key<"public_url">().String(r.public_url).EndObject();
}

// Fixed text takes 17 of the 64 bytes.
std::string ToJson(const PublicSettingsResponse& r) { return detail::Render(r, 64 + r.public_url.size()); }

}  // namespace nookery::dto
