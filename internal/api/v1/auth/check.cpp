#include "internal/api/v1/auth/auth.hpp"
#include "internal/dto/user.hpp"
#include "internal/mappers/user.hpp"

namespace nookery::api::v1::auth {

http::Handler CheckAuthHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto claims = container->GetAuthService().GetClaims(ctx);
    if (!claims) return HttpError(500, claims.error().message());
    // Tokens of this service always carry the name; a verified token without one was made elsewhere.
    const auto* name = claims->if_contains("name");
    if (name == nullptr || !name->is_string()) return HttpError(500, "token claim \"name\" is not a text");

    auto user = container->GetUserRepository().Get(std::string_view(name->get_string()));
    if (!user) {
      if (user.error().is_no_rows()) return HttpError(403, "");
      return HttpError(500, user.error().message());
    }
    ctx.Json(200, dto::ToJson(mappers::ConvertToUserResponseDTO(*user)));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::auth
