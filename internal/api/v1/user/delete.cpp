/*
 * Deletes a user by id and then drops that user's tokens. The repository's result picks the
 * answer: 404 for an unknown id, 400 for the last user, while kDeleted breaks out of the switch
 * and goes on to Forget.
 */
#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/user/user.hpp"
#include "internal/dto/errors.hpp"

namespace nookery::api::v1::user {

http::Handler DeleteUserHandler(const interfaces::UserRepository& users, const interfaces::TokenUsers& tokens) {
  return [&users, &tokens](http::Context& ctx) -> MaybeError {
    auto id = common::PathId(ctx, "userId");
    // Rebuilt as a plain 400 around the message, where the tag and thing handlers return the path
    // error as it is.
    if (!id) return HttpError(400, id.error().message());
    auto deleted = users.Delete(*id);
    if (!deleted) return common::Failed(deleted.error());
    switch (*deleted) {
      case models::DeleteUserResult::kNotFound:
        return HttpError(404, "");
      // No count is taken beforehand; Delete itself reports that this was the last user.
      case models::DeleteUserResult::kLastUser:
        return HttpError(400, std::string(kLastUserMessage));
      case models::DeleteUserResult::kDeleted:
        break;
    }
    // The user's tokens, the caller's own included, stop at once.
    tokens.Forget(*id);
    return common::Ok(ctx, dto::EmptyResponse{});
  };
}

}  // namespace nookery::api::v1::user
