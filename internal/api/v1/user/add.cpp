#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/user/user.hpp"
#include "internal/dto/errors.hpp"
#include "internal/dto/user.hpp"
#include "internal/core/trim_space.hpp"

namespace nookery::api::v1::user {

http::Handler AddUserHandler(const interfaces::Auth& auth, const interfaces::UserRepository& users) {
  return [&auth, &users](http::Context& ctx) -> MaybeError {
    auto body = common::ReadBody<dto::AddUserRequest>(ctx);
    if (!body) return body.error();
    auto hash = auth.GeneratePasswordHash(TrimSpace(body->password));
    if (!hash) return common::Failed(hash.error());
    // No look-up first: a taken name is refused by the database, and its message is the answer.
    auto id = users.Add(TrimSpace(body->username), *hash);
    if (!id) return common::Failed(id.error());
    return common::Ok(ctx, dto::EmptyResponse{});
  };
}

}  // namespace nookery::api::v1::user
