#pragma once
// Adding users and changing one's own account. Both routes sit behind the token guard.
//
//   POST /api/v1/users  AddUserHandler     any logged-in user may add another (there are no roles)
//   PUT  /api/v1/users  UpdateUserHandler  the caller's own name and/or password, never another's
//   GET  /api/v1/users  GetUsersHandler    ids, names and dates, ordered by name; never a hash
//   DELETE /api/v1/users/:userId<int>  DeleteUserHandler  any user but the last one

#include <memory>
#include <string_view>

#include "internal/http/message.hpp"
#include "internal/interfaces/service_provider.hpp"

namespace nookery::api::v1::user {

// The 409 of a name another user has: «A user named "bob" already exists.»
Error NameTaken(std::string_view name);

// 200 {}; name and password are trimmed after the required rules have looked at them as sent,
// and refused with the same list when nothing is left of them; 400 with a sentence for a name
// the name rule refuses (internal/core/user_name.hpp); 409 for a taken name.
http::Handler AddUserHandler(const interfaces::Auth& auth, const interfaces::UserRepository& users);

// 200 {}; 400 {} when there is nothing to change or the token's user is not found (by its id
// when the token carries one, else by its name); 400 with the validation list for a blank
// password; 400 with a sentence for a new name the name rule refuses; 409 for a taken name. Tokens
// of the user issued before the change stop counting.
http::Handler UpdateUserHandler(const interfaces::Auth& auth, const interfaces::UserRepository& users,
                                const interfaces::TokenUsers& tokens);

// 200 {"users":[{"id","username","created_at","updated_at"}]}.
http::Handler GetUsersHandler(const interfaces::UserRepository& users);

inline constexpr std::string_view kLastUserMessage =
    "The last user cannot be deleted: nobody could log in any more.";

// 200 {}; 404 {} for an id no user has; 400 with a sentence for the last user. The user's tokens
// stop counting, the caller's own too when it deletes itself.
http::Handler DeleteUserHandler(const interfaces::UserRepository& users, const interfaces::TokenUsers& tokens);

}  // namespace nookery::api::v1::user
