/*
 * Decides whether a client's copy of the feed is still current. Observe hashes the body, compares
 * it under a mutex with the one served last, and then weighs the request's headers against the
 * resulting tag and times.
 */
#include "internal/api/v1/calendar/validators.hpp"

#include <algorithm>

#include "internal/api/v1/calendar/calendar.hpp"
#include "internal/core/trim_space.hpp"
#include "internal/http/http_date.hpp"

namespace nookery::api::v1::calendar {

namespace {

std::string QuotedSha256(std::string_view body) { return "\"" + ToHex(HashSecret(body)) + "\""; }

}  // namespace

bool MatchesAny(std::string_view if_none_match, std::string_view etag) {
  if (TrimSpace(if_none_match) == "*") return true;
  while (!if_none_match.empty()) {
    const std::size_t comma = if_none_match.find(',');
    std::string_view tag = TrimSpace(if_none_match.substr(0, comma));
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == etag) return true;
    if (comma == std::string_view::npos) break;
    if_none_match.remove_prefix(comma + 1);
  }
  return false;
}

FeedStamp FeedValidators::Observe(const http::Request& request, std::string_view body, SysMicros now) {
  FeedStamp stamp;
  stamp.etag = QuotedSha256(body);
  const auto second = std::chrono::floor<std::chrono::seconds>(now);
  std::chrono::sys_seconds since;
  std::optional<SysMicros> served_before;  // the last time this very body went out
  {
    std::lock_guard lock(mutex_);
    if (stamp.etag == hash_) {
      // Read before seen_ moves on to now, so the present request does not count as an earlier
      // serving.
      served_before = seen_;
    } else {
      // New bodies at 10:00:00.2 and 10:00:00.7 get 10:00:00 and 10:00:01; the second date is
      // withheld until the clock reaches it.
      since_ = hash_.empty() ? second : std::max(second, since_ + std::chrono::seconds(1));
      hash_ = stamp.etag;
    }
    seen_ = std::max(seen_, now);
    since = since_;
  }
  if (since <= now) stamp.last_modified = since;

  if (auto tags = request.headers.Get("If-None-Match")) {
    stamp.unchanged = MatchesAny(*tags, stamp.etag);
  } else if (auto date_text = request.headers.Get("If-Modified-Since"); date_text && served_before) {
    if (auto t = http::ParseHTTPDate(*date_text)) {
      const auto asked = std::chrono::sys_seconds(std::chrono::seconds(*t));
      // The client's date must lie between this body's first and latest earlier serving; outside
      // that span it proves nothing.
      stamp.unchanged = since <= asked && asked <= *served_before;
    }
  }
  return stamp;
}

}  // namespace nookery::api::v1::calendar
