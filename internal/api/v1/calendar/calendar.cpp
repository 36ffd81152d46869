/*
 * Serves a user's reminders as a calendar under a secret address and lets that user see, replace
 * or delete the address. The three account handlers first turn the caller's verified name into a
 * user id, then work on the feed entry stored for that id. Only the SHA-256 of a secret goes to
 * the repository, so the feed handler hashes the secret from the requested path before looking it
 * up. A known secret leads to building the calendar from the reminders, stamping it with
 * validators and answering with the whole text or a 304.
 */
#include "internal/api/v1/calendar/calendar.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <memory>

#include <date/date.h>

#include "internal/api/v1/calendar/validators.hpp"
#include "internal/api/v1/common/kit.hpp"
#include "internal/dto/date_text.hpp"
#include "internal/dto/details.hpp"
#include "internal/http/http_date.hpp"
#include "internal/reminders/ical.hpp"

namespace nookery::api::v1::calendar {

namespace {

constexpr std::string_view kSuffix = ".ics";

Result<std::string> NewSecret() {
  unsigned char bytes[kSecretBytes];
  // The buffer holds usable bytes only when RAND_bytes returns 1, so any other result must end
  // here and never become a secret.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::unexpected(Error("no secure random bytes for the feed secret"));
  std::string secret = ToHex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  // Wipes the raw bytes from the stack; a plain memset this close to the return could be optimised
  // away.
  OPENSSL_cleanse(bytes, sizeof bytes);
  return secret;
}

// The caller's user id, from the token the guard verified. A valid token of a user that was
// removed or renamed since is 403 {}.
Result<int64_t> CallerID(const interfaces::UserRepository& users, const http::Context& ctx) {
  auto name = ctx.caller_name();
  if (!name) return std::unexpected(common::Failed(name.error()));
  auto user = users.Get(*name);
  if (!user) return std::unexpected(user.error().is_no_rows() ? HttpError(403, "") : common::Failed(user.error()));
  return user->id;
}

// The web app's address for the feed's links, from PUBLIC_URL ("https://host/nook" ->
// "https://host/nook/"); empty when unset, which leaves the links relative. The request's own
// Host is never used: whoever sends the request would choose where the links point.
std::string AppURL(std::string_view public_url) {
  if (public_url.empty()) return "";
  while (public_url.ends_with('/')) public_url.remove_suffix(1);
  return std::string(public_url) + "/";
}

// The feed segment: 64 hex digits and ".ics"; anything else names no feed.
std::optional<std::string> SecretOf(std::string_view segment) {
  // With 32 secret bytes the segment must be exactly 64 + 4 = 68 characters, which also keeps the
  // substr calls below within range.
  if (segment.size() != kSecretBytes * 2 + kSuffix.size()) return std::nullopt;
  if (!http::EqualsIgnoreCase(segment.substr(kSecretBytes * 2), kSuffix)) return std::nullopt;
  // The stored hash was taken over lower-case digits, so an address written in capitals has to be
  // lowered before hashing or it would not be found.
  std::string secret = http::ToLowerAscii(segment.substr(0, kSecretBytes * 2));
  for (char c : secret) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return secret;
}

void NotFound(http::Context& ctx) { ctx.response().Send(404, "text/plain; charset=utf-8", "Not Found"); }

}  // namespace

std::string ToHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High half first: the byte 0xA7 gives 'a' (10) and then '7'.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string HashSecret(std::string_view secret) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The digest's length comes back in size, 32 for SHA-256; the string is built with that length
  // because the digest may contain zero bytes.
  EVP_Digest(secret.data(), secret.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

http::Handler GetCalendarFeedHandler(const interfaces::UserRepository& users,
                                     const interfaces::ReminderDeliveryRepository& feeds) {
  return [&users, &feeds](http::Context& ctx) -> MaybeError {
    auto user_id = CallerID(users, ctx);
    if (!user_id) return user_id.error();
    auto created = feeds.GetCalendarFeed(*user_id);
    if (!created) return common::Failed(created.error());
    dto::CalendarFeedState state;
    state.active = created->has_value();
    if (*created) {
      Instant at = **created;
      if (const auto* zone = ctx.zone()) at = at.In(zone);
      state.created_at = dto::FormatDateText(at);
    }
    return common::Ok(ctx, state);
  };
}

http::Handler CreateCalendarFeedHandler(const interfaces::UserRepository& users,
                                        const interfaces::ReminderDeliveryRepository& feeds) {
  return [&users, &feeds](http::Context& ctx) -> MaybeError {
    auto user_id = CallerID(users, ctx);
    if (!user_id) return user_id.error();
    auto secret = NewSecret();
    if (!secret) return common::Failed(secret.error());
    // The hash must be stored before the address is shown: if the write fails, the caller gets an
    // error and not an address that opens nothing.
    if (auto err = feeds.PutCalendarFeed(*user_id, HashSecret(*secret))) return common::Failed(*err);
    ctx.response().headers.Set("Cache-Control", "no-store");
    return common::Ok(ctx, dto::CalendarFeedAddress{"/calendar/" + *secret + std::string(kSuffix)});
  };
}

http::Handler DeleteCalendarFeedHandler(const interfaces::UserRepository& users,
                                        const interfaces::ReminderDeliveryRepository& feeds) {
  return [&users, &feeds](http::Context& ctx) -> MaybeError {
    auto user_id = CallerID(users, ctx);
    if (!user_id) return user_id.error();
    auto removed = feeds.DeleteCalendarFeed(*user_id);
    if (!removed) return common::Failed(removed.error());
    if (!*removed) return HttpError(404, "");
    ctx.Json(200, "{}");
    return std::nullopt;
  };
}

// A wrong or revoked secret answers exactly as an unknown address does.
http::Handler ServeCalendarFeedHandler(const interfaces::ReminderDeliveryRepository& feeds,
                                       const interfaces::ThingDetailsRepository& details,
                                       std::string_view public_url) {
  // One set of validators lives as long as the handler and is shared by its requests and copies,
  // since Observe compares each body with the one served before.
  auto validators = std::make_shared<FeedValidators>();
  return [&feeds, &details, validators, app_url = AppURL(public_url)](http::Context& ctx) -> MaybeError {
    auto secret = SecretOf(ctx.Param("feed"));
    // A malformed segment counts as unknown without asking the repository, and so gets the same
    // 404.
    auto known = secret ? feeds.CalendarFeedExists(HashSecret(*secret)) : Result<bool>(false);
    if (!known) return common::Failed(known.error());
    if (!*known) {
      NotFound(ctx);
      return std::nullopt;
    }
    auto reminders = details.GetReminders(std::nullopt, std::nullopt);
    if (!reminders) return common::Failed(reminders.error());
    const auto now = date::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    std::string feed = reminders::BuildFeed(*reminders, now, app_url);
    // Must run before the feed is moved into the response, because the tag is the hash of its
    // text.
    const FeedStamp stamp = validators->Observe(ctx.request(), feed, now);
    auto& response = ctx.response();
    if (stamp.unchanged) {
      response.status = 304;
      response.headers.Remove("Content-Type");
      response.body.clear();
    } else {
      response.Send(200, "text/calendar; charset=utf-8", std::move(feed));
    }
    response.headers.Set("ETag", stamp.etag);
    if (stamp.last_modified) {
      response.headers.Set("Last-Modified", http::FormatHTTPDate(stamp.last_modified->time_since_epoch().count()));
    }
    // With no-cache a client may keep its copy but has to ask again before using it, which is what
    // leads to the 304.
    response.headers.Set("Cache-Control", "no-cache");
    return std::nullopt;
  };
}

}  // namespace nookery::api::v1::calendar
