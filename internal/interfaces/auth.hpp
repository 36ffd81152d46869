#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"
#include "internal/db/async.hpp"
#include "internal/models/models.hpp"

namespace nookery::interfaces {

// Password hashes and signed tokens.
class Auth {
 public:
  virtual ~Auth() = default;
  virtual Result<std::string> GeneratePasswordHash(std::string_view password) const = 0;
  // Claims exp, iat, name and uid; exp and name alone for a record without an id.
  virtual Result<std::string> GenerateToken(const models::User& user) const = 0;
  // The plain password first, the stored hash second.
  virtual bool IsCorrectPassword(std::string_view password, std::string_view hash) const = 0;
};

// Whether a token that names its user by id still stands: the user exists, and neither its name
// nor its password changed after the token was issued. Answers may be a few seconds stale when
// another instance made the change; a change made through this process counts at once.
class TokenUsers {
 public:
  virtual ~TokenUsers() = default;
  // `name` and `iat` as the token carries them (absent: nothing). With `cached_only` the answer
  // is nothing when it would need the database; else it may read it (and block).
  virtual Result<std::optional<bool>> Stands(int64_t uid, std::optional<std::string_view> name,
                                             std::optional<int64_t> iat, bool cached_only) const = 0;
  // The same, reading the database without blocking the loop (internal/db/async.hpp); the answer
  // comes to `done` on the loop's thread. This default reads blocking.
  virtual void StandsAsync(db::Loop loop, int64_t uid, std::optional<std::string> name, std::optional<int64_t> iat,
                           db::Done<bool> done) const {
    (void)loop;
    auto stands = Stands(uid, name, iat, false);
    if (!stands) {
      done(std::unexpected(std::move(stands.error())));
      return;
    }
    done(stands->value_or(false));
  }
  // The user's name or password changed here, or it was deleted.
  virtual void Forget(int64_t uid) const = 0;
};

}  // namespace nookery::interfaces
