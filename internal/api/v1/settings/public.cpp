/*
 * Answers with the public URL from the environment settings, asked for anew on each request
 * through the captured reference, which must outlive the handler.
 */
#include "internal/api/v1/settings/settings.hpp"

#include "internal/api/v1/common/kit.hpp"
#include "internal/dto/settings.hpp"

namespace nookery::api::v1::settings {

http::Handler PublicSettingsHandler(const interfaces::Env& env) {
  return [&env](http::Context& ctx) -> MaybeError {
    return common::Ok(ctx, dto::PublicSettingsResponse{.public_url = env.GetPublicURL()});
  };
}

}  // namespace nookery::api::v1::settings
