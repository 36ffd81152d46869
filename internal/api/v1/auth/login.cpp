#include <string>

#include "internal/api/v1/auth/auth.hpp"
#include "internal/dto/errors.hpp"
#include "internal/dto/user.hpp"
#include "internal/factory/factory.hpp"
#include "internal/json/body.hpp"

namespace nookery::api::v1::auth {

namespace {

// The text behind the decoy hash; what it is does not matter, the check's result is thrown away.
constexpr std::string_view kDecoyPassword = "nookery decoy password";

}  // namespace

http::Handler LoginHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  // An unknown name is checked against this hash, so that it costs one bcrypt check like a wrong
  // password and the answer's timing tells nothing about which names exist. Made once, here.
  // Only a broken random source leaves it empty; then the check returns at once.
  std::string decoy_hash = container->GetAuthService().GeneratePasswordHash(kDecoyPassword).value_or("");

  return [container = std::move(container), decoy_hash = std::move(decoy_hash)](http::Context& ctx) -> MaybeError {
    auto body = json::ParseBody<dto::LoginRequest>(ctx.request());
    if (!body) return HttpError(400, body.error().message());
    if (auto failed = json::Validate(*body); !failed.empty()) {
      ctx.Json(400, dto::ToJson(factory::CreateValidateErrorResponse(failed)));
      return std::nullopt;
    }

    const interfaces::Auth& auth = container->GetAuthService();
    // The name exactly as sent: login does not trim.
    auto user = container->GetUserRepository().Get(body->Username);
    if (!user) {
      if (!user.error().is_no_rows()) return HttpError(500, user.error().message());
      (void)auth.IsCorrectPassword(body->Password, decoy_hash);
      return HttpError(403, "");
    }
    if (!auth.IsCorrectPassword(body->Password, user->Password)) return HttpError(403, "");

    auto token = auth.GenerateToken(*user);
    if (!token) return HttpError(500, token.error().message());
    ctx.Json(200, dto::ToJson(dto::LoginResponse{.Token = std::move(*token)}));
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::auth
