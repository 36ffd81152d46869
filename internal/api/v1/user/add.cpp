#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/user/user.hpp"
#include "internal/core/trim_space.hpp"
#include "internal/core/user_name.hpp"
#include "internal/dto/errors.hpp"
#include "internal/dto/user.hpp"

namespace nookery::api::v1::user {

namespace {

// The required rules once more on the trimmed texts: a name of blanks, or a password of blanks
// (an account nobody could ever log in to, since login refuses an empty password), is refused
// with the list the rules give for an empty one. Then the name's own rule.
MaybeError CheckTrimmed(std::string_view name, std::string_view password) {
  json::ValidationErrors failed;
  if (name.empty()) failed.push_back({.field = "AddUserRequest.Username", .tag = "required", .param = ""});
  if (password.empty()) failed.push_back({.field = "AddUserRequest.Password", .tag = "required", .param = ""});
  if (!failed.empty()) return common::ValidationFailed(failed);
  if (auto refusal = UserNameRefusal(name)) return HttpError(400, std::string(*refusal));
  return std::nullopt;
}

}  // namespace

Error NameTaken(std::string_view name) { return HttpError(409, "A user named \"" + std::string(name) + "\" already exists."); }

http::Handler AddUserHandler(const interfaces::Auth& auth, const interfaces::UserRepository& users) {
  return [&auth, &users](http::Context& ctx) -> MaybeError {
    auto body = common::ReadBody<dto::AddUserRequest>(ctx);
    if (!body) return body.error();
    const std::string_view name = TrimSpace(body->username);
    const std::string_view password = TrimSpace(body->password);
    if (auto err = CheckTrimmed(name, password)) return err;
    auto hash = auth.GeneratePasswordHash(password);
    if (!hash) return common::Failed(hash.error());
    // No look-up first: the database's key refuses a taken name, even between two adds at once.
    auto id = users.Add(name, *hash);
    if (!id) return id.error().is_unique_violation() ? NameTaken(name) : common::Failed(id.error());
    return common::Ok(ctx, dto::EmptyResponse{});
  };
}

}  // namespace nookery::api::v1::user
