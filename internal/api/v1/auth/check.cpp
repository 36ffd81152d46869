#include "internal/api/v1/auth/auth.hpp"
#include "internal/dto/user.hpp"
#include "internal/mappers/user.hpp"

namespace nookery::api::v1::auth {

http::Handler CheckAuthHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto name = ctx.caller_name();
    if (!name) return HttpError(500, name.error().message());
    auto user = container->GetUserRepository().Get(*name);
    if (!user) {
      if (user.error().is_no_rows()) return HttpError(403, "");
      return HttpError(500, user.error().message());
    }
    ctx.Json(200, dto::ToJson(mappers::ConvertToUserResponseDTO(*user)));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::auth
