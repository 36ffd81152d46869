#include <string>
#include <thread>

#include "internal/api/v1/auth/auth.hpp"
#include "internal/api/v1/auth/device_cookie.hpp"
#include "internal/api/v1/auth/login_brake.hpp"
#include "internal/api/v1/common/kit.hpp"
#include "internal/core/ip_networks.hpp"
#include "internal/http/client_address.hpp"
#include "internal/dto/user.hpp"

namespace nookery::api::v1::auth {

namespace {

// The text behind the decoy hash; what it is does not matter, the check's result is thrown away.
constexpr std::string_view kDecoyPassword = "nookery decoy password";

// The user whose password this is, or 403 {} for an unknown name or a wrong password alike. An
// unknown name is checked against the decoy hash, so that it costs one bcrypt check like a wrong
// password and the answer's timing tells nothing about which names exist.
Result<models::User> CheckPassword(const interfaces::Auth& auth, const interfaces::UserRepository& users,
                                   const dto::LoginRequest& body, const std::string& decoy_hash) {
  // The name exactly as sent: login does not trim.
  auto user = users.Get(body.username);
  if (!user) {
    if (!user.error().is_no_rows()) return std::unexpected(common::Failed(user.error()));
    (void)auth.IsCorrectPassword(body.password, decoy_hash);
    return std::unexpected(HttpError(403, ""));
  }
  if (!auth.IsCorrectPassword(body.password, user->password)) return std::unexpected(HttpError(403, ""));
  return user;
}

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Tokens issued up to the second of the user's last change of name or password no longer count,
// so a login within that second waits for the next one (a moment, and only right after a change).
MaybeError WaitPastLastChange(const interfaces::UserRepository& users, int64_t id) {
  auto state = users.GetTokenState(id);
  if (!state) return state.error().is_no_rows() ? std::nullopt : MaybeError(state.error());
  if (!state->credentials_changed_at) return std::nullopt;
  const auto changed = std::chrono::sys_seconds(std::chrono::seconds(*state->credentials_changed_at));
  const auto past = changed + std::chrono::seconds(1);
  if (std::chrono::system_clock::now() < past) std::this_thread::sleep_until(past);
  return std::nullopt;
}

}  // namespace

http::Handler LoginHandler(const interfaces::Auth& auth, const interfaces::UserRepository& users,
                           const interfaces::Env& env) {
  // Made once, here. Only a broken random source leaves it empty; then the check returns at once.
  std::string decoy_hash = auth.GeneratePasswordHash(kDecoyPassword).value_or("");
  // The setting was checked when it was loaded.
  IpNetworks trusted = IpNetworks::Parse(env.GetTrustedProxies()).value_or(IpNetworks());
  auto brake = std::make_shared<LoginBrake>();

  return [&auth, &users, &env, decoy_hash = std::move(decoy_hash), trusted = std::move(trusted),
          brake = std::move(brake)](http::Context& ctx) -> MaybeError {
    auto body = common::ReadBody<dto::LoginRequest>(ctx);
    if (!body) return body.error();
    const std::string& key = env.GetJWTSecretKey();
    const std::string device = DeviceOf(ctx.request(), body->username, key, UnixNow()).value_or("");
    // Before any look-up or hashing: a braked attempt costs nothing.
    auto begun = brake->Begin(body->username, http::ClientAddressOf(ctx.request(), trusted), device);
    if (auto* refused = std::get_if<LoginBrake::Refused>(&begun)) {
      ctx.response().headers.Set("Retry-After", std::to_string(refused->retry_after.count()));
      return HttpError(429, std::string(kTooManyFailedLogins));
    }
    LoginBrake::Attempt& attempt = std::get<LoginBrake::Attempt>(begun);
    auto user = CheckPassword(auth, users, *body, decoy_hash);
    if (!user) {
      // A storage failure is neither verdict: the attempt's mark is taken back.
      if (user.error().http_status() == 403) attempt.Failed();
      return user.error();
    }
    attempt.Succeeded();
    if (auto err = WaitPastLastChange(users, user->id)) return common::Failed(*err);
    auto token = auth.GenerateToken(*user);
    if (!token) return common::Failed(token.error());
    // The browser is known here from now on; the answer itself is the same as without it.
    if (auto cookie = NewDeviceCookie(body->username, key, UnixNow())) ctx.response().headers.Add("Set-Cookie", *cookie);
    return common::Ok(ctx, dto::LoginResponse{.token = std::move(*token)});
  };
}

}  // namespace nookery::api::v1::auth
