#include "internal/api/v1/user/user.hpp"
#include "internal/dto/user.hpp"
#include "internal/helpers/location.hpp"
#include "internal/mappers/user.hpp"

namespace nookery::api::v1::user {

http::Handler GetUsersHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto users = container->GetUserRepository().GetAll();
    if (!users) return HttpError(500, users.error().message());
    if (const date::time_zone* zone = helpers::RequestZone(ctx)) {
      for (models::User& u : *users) {
        u.CreatedAt = u.CreatedAt.In(zone);
        u.UpdatedAt = u.UpdatedAt.In(zone);
      }
    }
    ctx.Json(200, dto::ToJson(mappers::ConvertToUsersResponseDTO(*users)));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::user
