#include <string>
#include <thread>

#include "internal/api/v1/auth/auth.hpp"
#include "internal/api/v1/auth/login_brake.hpp"
#include "internal/core/ip_networks.hpp"
#include "internal/dto/errors.hpp"
#include "internal/dto/user.hpp"
#include "internal/factory/factory.hpp"
#include "internal/json/body.hpp"

namespace nookery::api::v1::auth {

namespace {

// The text behind the decoy hash; what it is does not matter, the check's result is thrown away.
constexpr std::string_view kDecoyPassword = "nookery decoy password";

std::string ClientOf(const http::Request& request, const IpNetworks& trusted) {
  std::vector<std::string_view> forwarded;
  for (const auto& field : request.headers.fields()) {
    if (http::EqualsIgnoreCase(field.name, "X-Forwarded-For")) forwarded.push_back(field.value);
  }
  return ClientAddress(request.remote_address, forwarded, trusted);
}

// Tokens issued up to the second of the user's last change of name or password no longer count,
// so a login within that second waits for the next one (a moment, and only right after a change).
MaybeError WaitPastLastChange(const interfaces::UserRepository& users, int64_t id) {
  auto state = users.GetTokenState(id);
  if (!state) return state.error().is_no_rows() ? std::nullopt : MaybeError(state.error());
  if (!state->CredentialsChangedAt) return std::nullopt;
  const auto changed = std::chrono::sys_seconds(std::chrono::seconds(*state->CredentialsChangedAt));
  const auto past = changed + std::chrono::seconds(1);
  if (std::chrono::system_clock::now() < past) std::this_thread::sleep_until(past);
  return std::nullopt;
}

}  // namespace

http::Handler LoginHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  // An unknown name is checked against this hash, so that it costs one bcrypt check like a wrong
  // password and the answer's timing tells nothing about which names exist. Made once, here.
  // Only a broken random source leaves it empty; then the check returns at once.
  std::string decoy_hash = container->GetAuthService().GeneratePasswordHash(kDecoyPassword).value_or("");
  // The setting was checked when it was loaded.
  IpNetworks trusted = IpNetworks::Parse(container->GetEnvService().GetTrustedProxies()).value_or(IpNetworks());
  auto brake = std::make_shared<LoginBrake>();

  return [container = std::move(container), decoy_hash = std::move(decoy_hash), trusted = std::move(trusted),
          brake = std::move(brake)](http::Context& ctx) -> MaybeError {
    auto body = json::ParseBody<dto::LoginRequest>(ctx.request());
    if (!body) return HttpError(400, body.error().message());
    if (auto failed = json::Validate(*body); !failed.empty()) {
      ctx.Json(400, dto::ToJson(factory::CreateValidateErrorResponse(failed)));
      return std::nullopt;
    }

    // Before any look-up or hashing: a braked name or address costs nothing.
    auto begun = brake->Begin(body->Username, ClientOf(ctx.request(), trusted));
    if (auto* refused = std::get_if<LoginBrake::Refused>(&begun)) {
      ctx.response().headers.Set("Retry-After", std::to_string(refused->retry_after.count()));
      return HttpError(429, std::string(kTooManyFailedLogins));
    }
    LoginBrake::Attempt& attempt = std::get<LoginBrake::Attempt>(begun);

    const interfaces::Auth& auth = container->GetAuthService();
    // The name exactly as sent: login does not trim.
    auto user = container->GetUserRepository().Get(body->Username);
    if (!user) {
      if (!user.error().is_no_rows()) return HttpError(500, user.error().message());
      (void)auth.IsCorrectPassword(body->Password, decoy_hash);
      attempt.Failed();
      return HttpError(403, "");
    }
    if (!auth.IsCorrectPassword(body->Password, user->Password)) {
      attempt.Failed();
      return HttpError(403, "");
    }
    attempt.Succeeded();

    if (auto err = WaitPastLastChange(container->GetUserRepository(), user->ID)) {
      return HttpError(500, err->message());
    }
    auto token = auth.GenerateToken(*user);
    if (!token) return HttpError(500, token.error().message());
    ctx.Json(200, dto::ToJson(dto::LoginResponse{.Token = std::move(*token)}));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::auth
