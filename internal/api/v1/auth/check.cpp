/*
 * Answers with the user named by the caller's token, read afresh from storage rather than echoed
 * from the token.
 */
#include "internal/api/v1/auth/auth.hpp"
#include "internal/api/v1/common/kit.hpp"
#include "internal/dto/user.hpp"

namespace nookery::api::v1::auth {

http::Handler CheckAuthHandler(const interfaces::UserRepository& users) {
  return [&users](http::Context& ctx, http::Reply reply) {
    auto name = ctx.caller_name();
    if (!name) return reply(common::Failed(name.error()));
    // The reply moves into the continuation, so use it no further here; ctx must outlive the
    // look-up.
    users.GetAsync(ctx.loop(), std::string(*name), common::Then(std::move(reply), [&ctx](auto user) -> MaybeError {
      if (!user) return user.error().is_no_rows() ? HttpError(403, "") : common::Failed(user.error());
      return common::Ok(ctx, dto::ConvertToUserResponseDTO(*user));
    }));
  };
}

}  // namespace nookery::api::v1::auth
