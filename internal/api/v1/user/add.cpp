#include "internal/api/v1/user/user.hpp"
#include "internal/dto/errors.hpp"
#include "internal/dto/user.hpp"
#include "internal/factory/factory.hpp"
#include "internal/json/body.hpp"
#include "internal/mappers/user.hpp"

namespace nookery::api::v1::user {

http::Handler AddUserHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto body = json::ParseBody<dto::AddUserRequest>(ctx.request());
    if (!body) return HttpError(400, body.error().message());
    if (auto failed = json::Validate(*body); !failed.empty()) {
      ctx.Json(400, dto::ToJson(factory::CreateValidateErrorResponse(failed)));
      return std::nullopt;
    }

    auto hash = container->GetAuthService().GeneratePasswordHash(mappers::TrimSpace(body->Password));
    if (!hash) return HttpError(500, hash.error().message());
    // No look-up first: a taken name is refused by the database, and its message is the answer.
    auto id = container->GetUserRepository().Add(mappers::TrimSpace(body->Username), *hash);
    if (!id) return HttpError(500, id.error().message());
    ctx.Json(200, dto::ToJson(dto::EmptyResponse{}));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::user
