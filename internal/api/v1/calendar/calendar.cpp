#include "internal/api/v1/calendar/calendar.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>

#include <date/date.h>

#include "internal/dto/date_text.hpp"
#include "internal/helpers/location.hpp"
#include "internal/json/writer.hpp"
#include "internal/reminders/ical.hpp"

namespace nookery::api::v1::calendar {

namespace {

constexpr std::string_view kSuffix = ".ics";

std::string Hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

Result<std::string> NewSecret() {
  unsigned char bytes[kSecretBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::unexpected(Error("no secure random bytes for the feed secret"));
  std::string secret = Hex(bytes, sizeof bytes);
  OPENSSL_cleanse(bytes, sizeof bytes);
  return secret;
}

// The caller's user id, from the token the guard verified.
Result<int64_t> CallerID(const interfaces::ServiceProvider& container, const http::Context& ctx) {
  auto name = ctx.caller_name();
  if (!name) return std::unexpected(name.error());
  auto user = container.GetUserRepository().Get(*name);
  if (!user) return std::unexpected(user.error());
  return user->ID;
}

MaybeError AnswerCallerError(const Error& err) {
  // A valid token for a user that was removed or renamed since.
  if (err.is_no_rows()) return HttpError(403, "");
  return HttpError(500, err.message());
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == ':' || c == '[' || c == ']';
}

// Where the web app is, as the calendar client reached the feed: same host, same scheme. Empty
// when the request names no usable host; the links then stay relative.
std::string AppURL(const http::Request& request) {
  auto host = request.headers.Get("Host");
  if (!host || host->empty() || host->size() > 255) return "";
  for (char c : *host) {
    if (!IsHostChar(c)) return "";
  }
  auto proto = request.headers.Get("X-Forwarded-Proto");
  const bool https = proto && http::EqualsIgnoreCase(*proto, "https");
  return std::string(https ? "https://" : "http://") + std::string(*host) + "/";
}

// The feed segment: 64 hex digits and ".ics"; anything else names no feed.
std::optional<std::string> SecretOf(std::string_view segment) {
  if (segment.size() != kSecretBytes * 2 + kSuffix.size()) return std::nullopt;
  if (!http::EqualsIgnoreCase(segment.substr(kSecretBytes * 2), kSuffix)) return std::nullopt;
  std::string secret = http::ToLowerAscii(segment.substr(0, kSecretBytes * 2));
  for (char c : secret) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return secret;
}

void NotFound(http::Context& ctx) { ctx.response().Send(404, "text/plain; charset=utf-8", "Not Found"); }

}  // namespace

std::string HashSecret(std::string_view secret) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(secret.data(), secret.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

http::Handler GetCalendarFeedHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto user_id = CallerID(*container, ctx);
    if (!user_id) return AnswerCallerError(user_id.error());
    auto created = container->GetReminderDeliveryRepository().GetCalendarFeed(*user_id);
    if (!created) return HttpError(500, created.error().message());
    json::Writer w;
    w.BeginObject().Key("active").Bool(created->has_value());
    if (*created) {
      Instant at = **created;
      if (const auto* zone = helpers::RequestZone(ctx)) at = at.In(zone);
      w.Key("created_at").String(dto::FormatDateText(at));
    }
    w.EndObject();
    ctx.Json(200, w.Take());
    return std::nullopt;
  };
}

http::Handler CreateCalendarFeedHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto user_id = CallerID(*container, ctx);
    if (!user_id) return AnswerCallerError(user_id.error());
    auto secret = NewSecret();
    if (!secret) return HttpError(500, secret.error().message());
    if (auto err = container->GetReminderDeliveryRepository().PutCalendarFeed(*user_id, HashSecret(*secret))) {
      return HttpError(500, err->message());
    }
    const std::string path = "/calendar/" + *secret + std::string(kSuffix);
    json::Writer w;
    w.BeginObject().Key("path").String(path).EndObject();
    ctx.response().headers.Set("Cache-Control", "no-store");
    ctx.Json(200, w.Take());
    return std::nullopt;
  };
}

http::Handler DeleteCalendarFeedHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto user_id = CallerID(*container, ctx);
    if (!user_id) return AnswerCallerError(user_id.error());
    auto removed = container->GetReminderDeliveryRepository().DeleteCalendarFeed(*user_id);
    if (!removed) return HttpError(500, removed.error().message());
    if (!*removed) return HttpError(404, "");
    ctx.Json(200, "{}");
    return std::nullopt;
  };
}

http::Handler ServeCalendarFeedHandler(std::shared_ptr<const interfaces::ServiceProvider> container) {
  return [container = std::move(container)](http::Context& ctx) -> MaybeError {
    auto secret = SecretOf(ctx.Param("feed"));
    if (!secret) {
      NotFound(ctx);
      return std::nullopt;
    }
    auto known = container->GetReminderDeliveryRepository().CalendarFeedExists(HashSecret(*secret));
    if (!known) return HttpError(500, known.error().message());
    if (!*known) {
      NotFound(ctx);
      return std::nullopt;
    }
    auto reminders = container->GetThingDetailsRepository().GetReminders(std::nullopt, std::nullopt);
    if (!reminders) return HttpError(500, reminders.error().message());
    const auto now = date::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    ctx.response().Send(200, "text/calendar; charset=utf-8",
                        reminders::BuildFeed(*reminders, now, AppURL(ctx.request())));
    ctx.response().headers.Set("Cache-Control", "no-cache");
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::calendar
