#include "internal/server/guard.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

#include "internal/jwt/jwt.hpp"

namespace nookery::server {

namespace {

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The claims handlers read, typed once here.
http::VerifiedToken ReadClaims(const jwt::Token& token) {
  http::VerifiedToken out;
  if (const auto* name = token.claims.if_contains("name"); name != nullptr && name->is_string()) {
    out.name = std::string(name->get_string());
  }
  if (const auto* uid = token.claims.if_contains("uid")) out.uid = jwt::WholeNumber(*uid).value_or(0);
  return out;
}

}  // namespace

JWTConfig GetJWTConfig(const std::shared_ptr<const interfaces::ServiceProvider>& container) {
  JWTConfig config;
  config.signing_key = container->GetEnvService().GetJWTSecretKey();
  config.users = container;
  return config;
}

bool GuardCovers(const http::Request& request) {
  const std::string& p = request.path;
  return p.size() >= 4 && http::EqualsIgnoreCase(std::string_view(p).substr(0, 4), "/api");
}

Router::Step NewGuardStep(JWTConfig config) {
  return [config = std::move(config)](http::Context& ctx, Walk& walk) -> MaybeError {
    const auto& req = ctx.request();
    if (req.path == config.login_path || req.method == "OPTIONS") return ctx.Next();

    std::string_view auth = req.headers.Get(config.token_lookup_header).value_or("");
    const size_t scheme = config.auth_scheme.size();
    if (auth.size() <= scheme + 1 || !http::EqualsIgnoreCase(auth.substr(0, scheme), config.auth_scheme)) {
      return HttpError(403, std::string(kMissingOrMalformedJWT));
    }
    std::string_view token = TrimSpace(auth.substr(scheme));

    int64_t now = config.now ? config.now()
                             : std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    auto verified = jwt::Verify(token, config.signing_key, now);
    if (!verified) return HttpError(403, verified.error().message());
    if (const auto* uid = verified->claims.if_contains("uid"); uid != nullptr && config.users) {
      const std::optional<int64_t> id = jwt::WholeNumber(*uid);
      if (!id) return HttpError(403, std::string(kTokenNoLongerValid));
      const auto* name = verified->claims.if_contains("name");
      const auto* iat = verified->claims.if_contains("iat");
      auto stands = config.users->GetTokenUsers().Stands(
          *id, name != nullptr && name->is_string() ? std::optional<std::string_view>(name->get_string()) : std::nullopt,
          iat != nullptr ? jwt::WholeNumber(*iat) : std::nullopt, !walk.may_block);
      if (!stands) return HttpError(500, stands.error().message());
      // Not known without the database: a worker goes on from here and verifies the token anew.
      if (!stands->has_value()) return Defer(walk);
      if (!**stands) return HttpError(403, std::string(kTokenNoLongerValid));
    }
    ctx.SetVerifiedToken(ReadClaims(*verified));
    return ctx.Next();
  };
}

}  // namespace nookery::server
