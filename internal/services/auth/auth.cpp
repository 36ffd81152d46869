#include "internal/services/auth/auth.hpp"

#include <crypt.h>
#include <openssl/crypto.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "internal/jwt/jwt.hpp"

namespace nookery::services::auth {

namespace {

// crypt_rn's work area is large (about 32 KiB); keep it off the request thread's stack.
struct CryptArea {
  crypt_data data{};
};

bool LooksLikeBcrypt(std::string_view hash) {
  // $2a$10$ + 53 characters of salt and digest.
  if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$') return false;
  return hash[2] == 'a' || hash[2] == 'b' || hash[2] == 'y';
}

}  // namespace

Result<std::string> Auth::GeneratePasswordHash(std::string_view password) const {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // A null random-bytes argument makes libcrypt draw the salt from the system's secure source.
  if (crypt_gensalt_rn("$2a$", kBcryptCost, nullptr, 0, setting, sizeof setting) == nullptr) {
    return std::unexpected(Error(std::string("bcrypt: cannot make a salt: ") + std::strerror(errno)));
  }
  auto area = std::make_unique<CryptArea>();
  std::string phrase(password);
  const char* hash = crypt_rn(phrase.c_str(), setting, &area->data, sizeof area->data);
  if (hash == nullptr || hash[0] == '*') {
    return std::unexpected(Error("bcrypt: hashing failed"));
  }
  return std::string(hash);
}

bool Auth::IsCorrectPassword(std::string_view password, std::string_view hash) const {
  if (!LooksLikeBcrypt(hash)) return false;
  auto area = std::make_unique<CryptArea>();
  std::string phrase(password);
  std::string setting(hash);
  const char* computed = crypt_rn(phrase.c_str(), setting.c_str(), &area->data, sizeof area->data);
  if (computed == nullptr || std::strlen(computed) != hash.size()) return false;
  return CRYPTO_memcmp(computed, hash.data(), hash.size()) == 0;
}

Result<std::string> Auth::GenerateToken(const models::User& user) const {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const int64_t iat = now.time_since_epoch().count();
  const int64_t exp = iat + env_->GetJWTLifetime();
  // A record without an id (never read from the table) gets a token tied to the name alone.
  if (user.id <= 0) return jwt::Sign(exp, user.username, env_->GetJWTSecretKey());
  return jwt::SignUser(exp, iat, user.username, user.id, env_->GetJWTSecretKey());
}

std::shared_ptr<interfaces::Auth> Init(std::shared_ptr<const interfaces::Env> env) {
  return std::make_shared<Auth>(std::move(env));
}

}  // namespace nookery::services::auth
