#include "internal/api/v1/settings/settings.hpp"

#include "internal/json/writer.hpp"

namespace nookery::api::v1::settings {

http::Handler PublicSettingsHandler(const interfaces::Env& env) {
  return [&env](http::Context& ctx) -> MaybeError {
    json::Writer w(64 + env.GetPublicURL().size());
    w.BeginObject().Key("public_url").String(env.GetPublicURL()).EndObject();
    ctx.Json(200, w.Take());
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::settings
