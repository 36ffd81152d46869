#pragma once
// Tokens a guard has verified, so that a client sending the same token again and again is not
// decoded, parsed and HMAC'ed each time. Only successes are kept, and only while Verify would
// still accept them at the guard's clock (at most kLongestKept seconds).
//
// Each thread keeps its own table (no lock on a lookup); an entry names the guard whose key
// verified it, so guards never see each other's tokens. The table has a fixed number of entries:
// a new token takes the place of a stale one, else of the oldest in its set.

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/http/message.hpp"
#include "internal/jwt/jwt.hpp"

namespace nookery::server {

// What the guard reads of a verified token.
struct TokenFacts {
  // What handlers read: the "name" claim when it is a text, the "uid" claim when there is one.
  http::VerifiedToken handed_on;
  bool uid_is_whole = false;       // the "uid" claim is a whole number (else its token cannot stand)
  std::optional<std::int64_t> iat;  // the "iat" claim when it is a whole number

  static TokenFacts Of(const jwt::Token& token);
};

class VerifiedTokens {
 public:
  static constexpr std::int64_t kLongestKept = 60;  // seconds

  VerifiedTokens();
  VerifiedTokens(const VerifiedTokens&) = delete;
  VerifiedTokens& operator=(const VerifiedTokens&) = delete;

  // The facts of the token when this thread kept it for this guard and it still holds at `now`.
  // The pointer stays valid until this thread keeps another token.
  const TokenFacts* Find(std::string_view token, std::int64_t now);
  // Keeps a token that has just passed jwt::Verify with this guard's key at `now`, with the time
  // window of its claims (jwt::TimeWindowOf).
  void Keep(std::string_view token, const jwt::TimeWindow& window, const TokenFacts& facts, std::int64_t now);

 private:
  std::uint64_t id_;  // never reused, so a later guard cannot find an earlier one's entries
};

}  // namespace nookery::server
