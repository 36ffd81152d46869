#pragma once
// Password hashes (bcrypt 2a, cost 10) and the signed tokens clients call the API with.

#include <memory>
#include <string>
#include <string_view>

#include "internal/interfaces/auth.hpp"
#include "internal/interfaces/env.hpp"

namespace nookery::services::auth {

inline constexpr int kBcryptCost = 10;

class Auth final : public interfaces::Auth {
 public:
  explicit Auth(std::shared_ptr<const interfaces::Env> env) : env_(std::move(env)) {}

  Result<std::string> GeneratePasswordHash(std::string_view password) const override;
  Result<std::string> GenerateToken(const models::User& user) const override;
  bool IsCorrectPassword(std::string_view password, std::string_view hash) const override;

 private:
  std::shared_ptr<const interfaces::Env> env_;
};

std::shared_ptr<interfaces::Auth> Init(std::shared_ptr<const interfaces::Env> env);

}  // namespace nookery::services::auth
