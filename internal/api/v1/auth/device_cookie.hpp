#pragma once
// The device cookie: at a successful login the browser is given a cookie that says "this user has
// logged in here before", so that others' failed logins for the name never brake it there
// (login_brake.hpp). It is signed with the token key and bound to the user name; it is no
// credential (the password is still checked), only an exemption from others' failures.
//
//   Set-Cookie: nookery_device_<tag>=<device>.<issued>.<mac>; Path=/api/v1/auth/login;
//               Max-Age=34560000; HttpOnly; SameSite=Strict
//
// <tag> comes from the name's MAC, so the cookie does not show the name and each user of a shared
// browser has a cookie of their own; <device> is random, <issued> whole seconds since the epoch.
// Only the login route ever receives it, and no script can read it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"
#include "internal/http/message.hpp"

namespace nookery::api::v1::auth {

// The longest a browser keeps a cookie; an older one no longer counts.
inline constexpr std::chrono::seconds kDeviceCookieLifetime = std::chrono::days(400);

// The Set-Cookie value for a login of this name at `now` (a new device id each time).
Result<std::string> NewDeviceCookie(std::string_view user_name, std::string_view key, int64_t now_unix);

// The device id of a cookie of the request that was made for this name with this key and is not
// older than its lifetime, else nothing.
std::optional<std::string> DeviceOf(const http::Request& request, std::string_view user_name, std::string_view key,
                                    int64_t now_unix);

}  // namespace nookery::api::v1::auth
