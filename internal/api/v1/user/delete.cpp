#include "internal/api/v1/user/user.hpp"
#include "internal/dto/errors.hpp"
#include "internal/helpers/path_id.hpp"

namespace nookery::api::v1::user {

http::Handler DeleteUserHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto id = helpers::ReadPathID(ctx, "userId");
    if (!id) return HttpError(400, id.error().message());
    auto deleted = container->GetUserRepository().Delete(*id);
    if (!deleted) return HttpError(500, deleted.error().message());
    switch (*deleted) {
      case models::DeleteUserResult::kNotFound:
        return HttpError(404, "");
      case models::DeleteUserResult::kLastUser:
        return HttpError(400, std::string(kLastUserMessage));
      case models::DeleteUserResult::kDeleted:
        break;
    }
    // The user's tokens, the caller's own included, stop at once.
    container->GetTokenUsers().Forget(*id);
    ctx.Json(200, dto::ToJson(dto::EmptyResponse{}));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::user
