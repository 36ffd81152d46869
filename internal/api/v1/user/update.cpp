#include <chrono>
#include <string>

#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/user/user.hpp"
#include "internal/dto/errors.hpp"
#include "internal/dto/user.hpp"
#include "internal/json/body.hpp"
#include "internal/core/trim_space.hpp"
#include "internal/core/user_name.hpp"

namespace nookery::api::v1::user {

namespace {

// The token's user id when it carries one (the guard has checked that the user still stands),
// else the user of the token's name (400 {} when there is none). Always the caller's own row:
// the body names no user.
Result<int64_t> CallerID(const http::Context& ctx, const interfaces::UserRepository& users) {
  if (const http::VerifiedToken* token = ctx.verified_token(); token != nullptr && token->uid) return *token->uid;
  auto name = ctx.caller_name();
  if (!name) return std::unexpected(common::Failed(name.error()));
  auto user = users.Get(*name);
  if (!user) return std::unexpected(user.error().is_no_rows() ? HttpError(400, "") : common::Failed(user.error()));
  return user->id;
}

// The new name and password hash, each empty when unchanged; 400 {} when nothing changes. A blank
// password would lock the account out for good (login refuses an empty one), so it is refused like
// a broken rule, before anything is hashed.
Result<dto::UpdateUserRequest> NewCredentials(const interfaces::Auth& auth, const dto::UpdateUserRequest& body) {
  if (body.password && TrimSpace(*body.password).empty()) {
    return std::unexpected(Error::HttpJson(400, dto::ToJson(std::vector<dto::ValidateErrorResponse>{
                                                    {.field = "UpdateUserRequest.Password", .tag = "required", .value = ""}})));
  }
  dto::UpdateUserRequest out{.username = body.username ? std::string(TrimSpace(*body.username)) : std::string(),
                             .password = std::string()};
  if (!out.username->empty()) {
    if (auto refusal = UserNameRefusal(*out.username)) return std::unexpected(HttpError(400, std::string(*refusal)));
  }
  if (body.password) {
    auto hash = auth.GeneratePasswordHash(TrimSpace(*body.password));
    if (!hash) return std::unexpected(common::Failed(hash.error()));
    out.password = std::move(*hash);
  }
  if (out.username->empty() && out.password->empty()) return std::unexpected(HttpError(400, ""));
  return out;
}

}  // namespace

http::Handler UpdateUserHandler(const interfaces::Auth& auth, const interfaces::UserRepository& users,
                                const interfaces::TokenUsers& tokens) {
  return [&auth, &users, &tokens](http::Context& ctx) -> MaybeError {
    auto body = common::ParseBody<dto::UpdateUserRequest>(ctx.request());
    if (!body) return HttpError(400, body.error().message());
    auto changes = NewCredentials(auth, *body);
    if (!changes) return changes.error();
    auto id = CallerID(ctx, users);
    if (!id) return id.error();
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    const std::string new_name = changes->username.value_or("");
    MaybeError err = users.UpdateCredentials(dto::ConvertToUpdateUserRequestModel(*id, std::move(*changes)), now);
    // Tokens issued before this change stop here at once, and elsewhere within seconds.
    tokens.Forget(*id);
    if (err) {
      if (err->is_no_rows()) return HttpError(400, "");
      return err->is_unique_violation() ? NameTaken(new_name) : common::Failed(*err);
    }
    return common::Ok(ctx, dto::EmptyResponse{});
  };
}

}  // namespace nookery::api::v1::user
