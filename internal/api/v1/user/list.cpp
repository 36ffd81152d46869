/*
 * Lists the users. The handler does no sorting or filtering of its own; it hands the repository's
 * rows to the DTO conversion together with the request's time zone.
 */
#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/user/user.hpp"
#include "internal/dto/user.hpp"

namespace nookery::api::v1::user {

http::Handler GetUsersHandler(const interfaces::UserRepository& users) {
  return [&users](http::Context& ctx) -> MaybeError {
    auto all = users.GetAll();
    if (!all) return common::Failed(all.error());
    return common::Ok(ctx, dto::ConvertToUsersResponseDTO(*all, ctx.zone()));
  };
}

}  // namespace nookery::api::v1::user
