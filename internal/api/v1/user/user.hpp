#pragma once
// Adding users and changing one's own account. Both routes sit behind the token guard.
//
//   POST /api/v1/users  AddUserHandler     any logged-in user may add another (there are no roles)
//   PUT  /api/v1/users  UpdateUserHandler  the caller's own name and/or password, never another's

#include <memory>

#include "internal/http/message.hpp"
#include "internal/interfaces/service_provider.hpp"

namespace nookery::api::v1::user {

// 200 {}; name and password are trimmed after the required rules have looked at them as sent.
http::Handler AddUserHandler(std::shared_ptr<const interfaces::ServiceProvider> container);

// 200 {}; 400 {} when there is nothing to change or the token's name matches no user.
http::Handler UpdateUserHandler(std::shared_ptr<const interfaces::ServiceProvider> container);

}  // namespace nookery::api::v1::user
