/*
 * Builds signed tokens for tests. SignToken encodes the header and claims, joins them with a dot
 * and appends an HMAC of that text; ValidToken feeds it an HS256 header and an expiry one hour
 * ahead.
 */
#pragma once
// Tokens signed here with OpenSSL directly, so that the guard is checked against an
// independent signer rather than the service's own.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace nookery::server::testing {

inline std::string Base64URL(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : in) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3f]);
    }
  }
  // Leftover bits are padded with zeros on the right, and no = signs follow: the single byte "a"
  // gives Y from its first six bits and Q from the last two, so "YQ".
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3f]);
  return out;
}

inline std::string SignToken(std::string_view header_json, std::string_view claims_json, std::string_view key,
                             const EVP_MD* md = EVP_sha256()) {
  // The signature covers the encoded text, not the raw JSON.
  std::string input = Base64URL(header_json) + "." + Base64URL(claims_json);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), mac, &len);
  return input + "." + Base64URL(std::string_view(reinterpret_cast<const char*>(mac), len));
}

inline int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The name goes into the JSON unescaped, so it must not contain quotes or backslashes.
inline std::string ValidToken(std::string_view key, std::string_view name = "alice") {
  return SignToken(R"({"alg":"HS256","typ":"JWT"})",
                   "{\"exp\":" + std::to_string(UnixNow() + 3600) + ",\"name\":\"" + std::string(name) + "\"}", key);
}

}  // namespace nookery::server::testing
