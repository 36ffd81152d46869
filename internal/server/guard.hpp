#pragma once
// The token guard in front of the "/api" group: a request passes with a valid HS256 bearer
// token (its claims left on the request context), or is refused 403 with the verifier's message.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "internal/http/message.hpp"
#include "internal/interfaces/service_provider.hpp"
#include "internal/server/router.hpp"

namespace nookery::server {

struct JWTConfig {
  std::string signing_key;  // the bytes of JWT_SECRET_KEY
  std::string signing_method = "HS256";
  std::string token_lookup_header = "Authorization";
  std::string auth_scheme = "Bearer";
  // Passes without a token, compared byte for byte with the path as received.
  std::string login_path = "/api/v1/auth/login";
  // Seconds since the epoch for the time claims; the system clock when empty.
  std::function<int64_t()> now;
  // Asked about tokens that carry a user id (claim "uid"); without it such tokens pass on their
  // signature alone.
  std::shared_ptr<const interfaces::ServiceProvider> users;
};

inline constexpr std::string_view kMissingOrMalformedJWT = "Missing or malformed JWT";
// A token whose user is gone, or whose name or password changed after it was issued.
inline constexpr std::string_view kTokenNoLongerValid = "Token is no longer valid";

JWTConfig GetJWTConfig(const std::shared_ptr<const interfaces::ServiceProvider>& container);

// Whether the guard covers the path: it begins with "/api" once turned to lower case.
bool GuardCovers(const http::Request& request);

// The guard as a step of the chain. On an I/O thread it answers what it can from the token and
// from what it knows of the token's user; when the user must be read, it defers to a worker.
// Tokens it verified are kept for a while (verified_tokens.hpp); the user is asked every time.
Router::Step NewGuardStep(JWTConfig config);

}  // namespace nookery::server
