#pragma once
// Login and the auth check. Each factory takes the roles it uses.
//
//   POST /api/v1/auth/login  LoginHandler      the one API route the guard lets pass without a token
//   GET  /api/v1/auth/check  CheckAuthHandler  the caller's name as stored, while it still exists

#include <memory>

#include "internal/http/message.hpp"
#include "internal/interfaces/service_provider.hpp"

namespace nookery::api::v1::auth {

inline constexpr std::string_view kTooManyFailedLogins = "Too many failed logins; try again later";

// 200 {"token":...} with a device cookie (device_cookie.hpp); 403 {} for an unknown name or a wrong
// password alike; 429 with Retry-After while the attempt's origin is braked after repeated
// failures (login_brake.hpp): where the user logged in before, only failures from there count.
// The client address is the peer's, or from X-Forwarded-For when the peer is in TRUSTED_PROXIES.
http::Handler LoginHandler(const interfaces::Auth& auth, const interfaces::UserRepository& users,
                           const interfaces::Env& env);

// 200 {"username":...}; 403 {} when the token's name matches no user (renamed or gone).
http::Handler CheckAuthHandler(const interfaces::UserRepository& users);

}  // namespace nookery::api::v1::auth
