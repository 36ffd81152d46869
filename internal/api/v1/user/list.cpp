#include "internal/api/v1/common/kit.hpp"
#include "internal/api/v1/user/user.hpp"
#include "internal/dto/user.hpp"
#include "internal/helpers/location.hpp"
#include "internal/mappers/user.hpp"

namespace nookery::api::v1::user {

http::Handler GetUsersHandler(const interfaces::UserRepository& users) {
  return [&users](http::Context& ctx) -> MaybeError {
    auto all = users.GetAll();
    if (!all) return common::Failed(all.error());
    if (const date::time_zone* zone = helpers::RequestZone(ctx)) {
      for (models::User& u : *all) {
        u.created_at = u.created_at.In(zone);
        u.updated_at = u.updated_at.In(zone);
      }
    }
    return common::Ok(ctx, mappers::ConvertToUsersResponseDTO(*all));
  };
}

}  // namespace nookery::api::v1::user
