#pragma once
// What lets a calendar client poll the feed without fetching it whole each time.
//
// ETag: the SHA-256 of the body, so every instance behind a balancer gives the same tag for the
// same feed. Last-Modified: the first time this process served that body, each new body at least
// a second after the one before (the header has whole seconds); it is left out while that time
// is still ahead of the clock. If-None-Match decides when sent; otherwise If-Modified-Since
// answers 304 only when this process has served the same body unchanged from that date on, so
// a date another instance gave is never taken for proof.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/instant.hpp"
#include "internal/http/message.hpp"

namespace nookery::api::v1::calendar {

struct FeedStamp {
  std::string etag;                                  // with its quotes
  std::optional<std::chrono::sys_seconds> last_modified;   // absent while ahead of the clock
  bool unchanged = false;                            // the request's copy is this body: 304
};

class FeedValidators {
 public:
  // The stamp of `body` served at `now` in answer to `request`.
  FeedStamp Observe(const http::Request& request, std::string_view body, SysMicros now);

 private:
  std::mutex mutex_;
  std::string hash_;             // of the body served last
  std::chrono::sys_seconds since_{};    // its Last-Modified
  SysMicros seen_{};             // when it was last served
};

// True when an If-None-Match value lists `etag` (weak comparison) or is "*".
bool MatchesAny(std::string_view if_none_match, std::string_view etag);

}  // namespace nookery::api::v1::calendar
