#include "internal/api/v1/settings/settings.hpp"

#include "internal/json/writer.hpp"

namespace nookery::api::v1::settings {

http::Handler PublicSettingsHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    json::Writer w(64 + container->GetEnvService().GetPublicURL().size());
    w.BeginObject().Key("public_url").String(container->GetEnvService().GetPublicURL()).EndObject();
    ctx.Json(200, w.Take());
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::settings
