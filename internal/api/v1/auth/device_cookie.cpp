/*
 * Makes and checks a signed cookie that ties a random device id to a user name and an issue time.
 * Both directions derive the cookie's name from the user name and the key, and compute the same
 * MAC over name, device and time, so a check needs the key but no stored record. Reading splits
 * the value, recomputes the MAC and only then judges the age; whatever fails on the way, the
 * caller just gets no device.
 */
#include "internal/api/v1/auth/device_cookie.hpp"

#include <string>

#include "internal/core/decimal.hpp"
#include "internal/core/random.hpp"
#include "internal/jwt/jwt.hpp"

namespace nookery::api::v1::auth {

namespace {

constexpr std::string_view kPrefix = "nookery_device_";
constexpr std::size_t kTagLength = 16;
constexpr std::size_t kDeviceLength = 22;

// Each use of the key has its own first line, so no MAC made here can pass for another.
Result<std::string> Tag(std::string_view user_name, std::string_view key) {
  auto mac = jwt::MacSegment("nookery device cookie name\n" + std::string(user_name), key);
  if (!mac) return mac;
  // The shortened MAC only picks the cookie. Should two names share a tag, the full MAC in the
  // value still tells them apart.
  return std::string(kPrefix) + mac->substr(0, kTagLength);
}

Result<std::string> Mac(std::string_view user_name, std::string_view device, std::string_view issued,
                        std::string_view key) {
  return jwt::MacSegment("nookery device cookie\n" + std::string(user_name) + "\n" + std::string(device) + "\n" +
                             std::string(issued),
                         key);
}

// Equal texts, compared in time that does not depend on where they differ.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of the named cookie in any Cookie field of the request.
std::optional<std::string_view> CookieValue(const http::Request& request, std::string_view name) {
  for (const auto& field : request.headers.fields()) {
    if (!http::EqualsIgnoreCase(field.name, "Cookie")) continue;
    std::string_view rest = field.value;
    while (!rest.empty()) {
      // In "a=1; b=2" semi is 3, which gives "a=1" and leaves " b=2", whose space Trim drops. With
      // no semicolon left, substr takes the whole rest. The first pair with the name wins.
      const std::size_t semi = rest.find(';');
      const std::string_view pair = Trim(rest.substr(0, semi));
      const std::size_t eq = pair.find('=');
      if (eq != std::string_view::npos && Trim(pair.substr(0, eq)) == name) return Trim(pair.substr(eq + 1));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> NewDeviceCookie(std::string_view user_name, std::string_view key, int64_t now_unix) {
  auto name = Tag(user_name, key);
  if (!name) return name;
  const std::string device = GenerateRandomString(kDeviceLength);
  const std::string issued = std::to_string(now_unix);
  auto mac = Mac(user_name, device, issued, key);
  if (!mac) return mac;
  return *name + "=" + device + "." + issued + "." + *mac + "; Path=/api/v1/auth/login; Max-Age=" +
         std::to_string(kDeviceCookieLifetime.count()) + "; HttpOnly; SameSite=Strict";
}

std::optional<std::string> DeviceOf(const http::Request& request, std::string_view user_name, std::string_view key,
                                    int64_t now_unix) {
  auto name = Tag(user_name, key);
  if (!name) return std::nullopt;
  auto value = CookieValue(request, *name);
  if (!value) return std::nullopt;
  // With a 22-character device and a ten-digit time the dots are at 22 and 33, so issued is 33 -
  // 22 - 1 = 10 characters long.
  const std::size_t dot1 = value->find('.');
  const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : value->find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return std::nullopt;
  const std::string_view device = value->substr(0, dot1);
  const std::string_view issued = value->substr(dot1 + 1, dot2 - dot1 - 1);
  if (device.size() != kDeviceLength) return std::nullopt;
  // The MAC covers the time as the text that was sent, so the number parsed below is one signed
  // with this key.
  auto expected = Mac(user_name, device, issued, key);
  if (!expected || !SameText(*expected, value->substr(dot2 + 1))) return std::nullopt;
  int64_t at = 0;
  // Refusing a future time first keeps the age from being negative. An age of exactly the lifetime
  // still counts, one second more does not.
  if (!ParseInt64(issued, at) || at > now_unix || now_unix - at > kDeviceCookieLifetime.count()) return std::nullopt;
  return std::string(device);
}

}  // namespace nookery::api::v1::auth
