/*
 * Checks the bearer token of a request before the layers and routes behind it run. The step takes
 * the token from the header, looks up its facts among tokens verified earlier or verifies it now,
 * then asks whether the user it names still stands. When that answer needs a read, the walk stops
 * and later re-enters this step from the top, so everything before the read must be repeatable.
 */
#include "internal/server/guard.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

#include "internal/jwt/jwt.hpp"
#include "internal/server/verified_tokens.hpp"

namespace nookery::server {

namespace {

std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

JWTConfig GetJWTConfig(const std::shared_ptr<const interfaces::ServiceProvider>& container) {
  JWTConfig config;
  config.signing_key = container->GetEnvService().GetJWTSecretKey();
  config.users = container;
  return config;
}

// Only the first four characters count, so "/API/v1" and "/apix" are both covered. Routes match
// without regard to case, so a case-sensitive test here would let "/API/v1" reach them unguarded.
bool GuardCovers(const http::Request& request) {
  const std::string& p = request.path;
  return p.size() >= 4 && http::EqualsIgnoreCase(std::string_view(p).substr(0, 4), "/api");
}

Router::Step NewGuardStep(JWTConfig config) {
  // Shared, so that copies of the step use one store.
  auto tokens = std::make_shared<VerifiedTokens>();
  return [config = std::move(config), tokens](http::Context& ctx, Walk& walk) -> MaybeError {
    const auto& req = ctx.request();
    if (req.path == config.login_path || req.method == "OPTIONS") return ctx.Next();

    std::string_view auth = req.headers.Get(config.token_lookup_header).value_or("");
    const size_t scheme = config.auth_scheme.size();
    // With "Bearer" (6 characters) a header of 7 or fewer is refused, so "Bearer " alone never
    // reaches the verifier.
    if (auth.size() <= scheme + 1 || !http::EqualsIgnoreCase(auth.substr(0, scheme), config.auth_scheme)) {
      return HttpError(403, std::string(kMissingOrMalformedJWT));
    }
    std::string_view token = TrimSpace(auth.substr(scheme));

    int64_t now = config.now ? config.now()
                             : std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
    // A token verified before on this thread is taken as it was, as long as Verify would still
    // pass it now.
    const TokenFacts* facts = tokens->Find(token, now);
    // Owns newly verified facts until the step returns; facts points either here or into the
    // store.
    std::optional<TokenFacts> fresh;
    if (facts == nullptr) {
      auto verified = jwt::Verify(token, config.signing_key, now);
      if (!verified) return HttpError(403, verified.error().message());
      facts = &fresh.emplace(TokenFacts::Of(*verified));
      tokens->Keep(token, jwt::TimeWindowOf(verified->claims), *facts, now);
    }
    if (facts->handed_on.uid && config.users) {
      if (!facts->uid_is_whole) return HttpError(403, std::string(kTokenNoLongerValid));
      const int64_t id = *facts->handed_on.uid;
      const std::optional<std::string_view> name =
          facts->handed_on.name ? std::optional<std::string_view>(*facts->handed_on.name) : std::nullopt;
      const std::optional<int64_t> iat = facts->iat;
      const interfaces::TokenUsers& users = config.users->GetTokenUsers();
      Result<std::optional<bool>> stands = std::optional<bool>();
      if (walk.waited) {
        // Back from the read below: the token has been checked anew, the answer is here.
        if (*walk.waited) {
          stands = std::optional<bool>(**walk.waited);
        } else {
          stands = std::unexpected(walk.waited->error());
        }
        // Cleared once read, so that a later wait in the same walk cannot take this answer for its
        // own.
        walk.waited.reset();
      } else {
        stands = users.Stands(id, name, iat, !walk.may_block);
      }
      // A failed read says nothing about the token, hence 500 and not 403; Application::Settle
      // makes it 503 when time ran out or the database was away.
      if (!stands) return HttpError(500, stands.error().message());
      if (!stands->has_value()) {
        // Not known without the database: read on the loop when there is one, else a worker goes
        // on from here; either way the walk comes back to this layer, which checks the token anew.
        if (walk.loop == nullptr) return Defer(walk);
        // The name is copied because the view points into facts that may be gone once this call
        // has returned.
        return Wait(walk, [&users, uid = id, name = std::optional<std::string>(name), iat](
                              boost::asio::io_context* loop, std::move_only_function<void(Result<bool>)> done) {
          users.StandsAsync(loop, uid, name, iat, std::move(done));
        });
      }
      if (!**stands) return HttpError(403, std::string(kTokenNoLongerValid));
    }
    ctx.SetVerifiedToken(facts->handed_on);
    return ctx.Next();
  };
}

}  // namespace nookery::server
