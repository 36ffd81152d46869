#pragma once

#include <boost/json/object.hpp>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"
#include "internal/http/message.hpp"
#include "internal/models/models.hpp"

namespace nookery::interfaces {

// Claims of a verified token, as the guard decoded them.
using Claims = boost::json::object;

// Password hashes and signed tokens.
class Auth {
 public:
  virtual ~Auth() = default;
  virtual Result<std::string> GeneratePasswordHash(std::string_view password) const = 0;
  virtual Result<std::string> GenerateToken(const models::User& user) const = 0;
  // Fails when the request holds no verified token.
  virtual Result<Claims> GetClaims(const http::Context& ctx) const = 0;
  // The plain password first, the stored hash second.
  virtual bool IsCorrectPassword(std::string_view password, std::string_view hash) const = 0;
};

}  // namespace nookery::interfaces
