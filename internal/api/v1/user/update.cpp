#include <chrono>
#include <string>

#include "internal/api/v1/user/user.hpp"
#include "internal/dto/errors.hpp"
#include "internal/dto/user.hpp"
#include "internal/json/body.hpp"
#include "internal/mappers/user.hpp"

namespace nookery::api::v1::user {

http::Handler UpdateUserHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto body = json::ParseBody<dto::UpdateUserRequest>(ctx.request());
    if (!body) return HttpError(400, body.error().message());

    // A blank password would lock the account out for good (login refuses an empty one), so it
    // is refused like a broken rule, before anything is hashed or written.
    if (body->Password && mappers::TrimSpace(*body->Password).empty()) {
      ctx.Json(400, dto::ToJson(std::vector<dto::ValidateErrorResponse>{
                        {.Field = "UpdateUserRequest.Password", .Tag = "required", .Value = ""}}));
      return std::nullopt;
    }

    const interfaces::Auth& auth = container->GetAuthService();
    std::string new_name = body->Username ? std::string(mappers::TrimSpace(*body->Username)) : std::string();
    std::string new_hash;
    if (body->Password) {
      auto hash = auth.GeneratePasswordHash(mappers::TrimSpace(*body->Password));
      if (!hash) return HttpError(500, hash.error().message());
      new_hash = std::move(*hash);
    }
    if (new_name.empty() && new_hash.empty()) return HttpError(400, "");

    // The token's user id when it carries one (the guard has checked that the user still stands),
    // else the user of the token's name. Always the caller's own row: the body names no user.
    const http::VerifiedToken* token = ctx.verified_token();
    int64_t id = 0;
    if (token != nullptr && token->uid) {
      id = *token->uid;
    } else {
      auto name = ctx.caller_name();
      if (!name) return HttpError(500, name.error().message());
      auto user = container->GetUserRepository().Get(*name);
      if (!user) {
        if (user.error().is_no_rows()) return HttpError(400, "");
        return HttpError(500, user.error().message());
      }
      id = user->ID;
    }

    auto req = mappers::ConvertToUpdateUserRequestModel(
        id, dto::UpdateUserRequest{.Username = std::move(new_name), .Password = std::move(new_hash)});
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    MaybeError err = container->GetUserRepository().UpdateCredentials(req, now);
    // Tokens issued before this change stop here at once, and elsewhere within seconds.
    container->GetTokenUsers().Forget(id);
    if (err) {
      if (err->is_no_rows()) return HttpError(400, "");
      return HttpError(500, err->message());
    }
    ctx.Json(200, dto::ToJson(dto::EmptyResponse{}));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::user
