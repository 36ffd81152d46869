#pragma once
// HS256 JSON Web Tokens: the bearer token check of the API group and the signer of login tokens.
//
// Verify refuses with the messages clients see (the guard answers them as 403), checking in this
// order: three dot-separated parts; header and claims as unpadded URL-safe Base64 of JSON objects;
// the header's alg (known, and HS256); the time claims exp, iat and nbf (each only when present);
// and last the signature, whose failure wins over any failed time claim.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "internal/core/error.hpp"

namespace nookery::jwt {

// A verified token; the guard leaves the claims handlers read on the request context.
struct Token {
  boost::json::object header;
  boost::json::object claims;
  std::string signature;  // the third part, still encoded
};

// Checks a compact token against the key at the given time (whole seconds since the epoch).
Result<Token> Verify(std::string_view token, std::string_view key, std::int64_t now_unix_seconds);

// The seconds in which Verify's time checks pass for a token's claims: from `from` (the later of
// iat and nbf) up to just before `until` (exp), compared as Verify compares; a side whose claim
// is absent stays open, and a time claim that is no number leaves the window empty.
struct TimeWindow {
  double from = -std::numeric_limits<double>::infinity();
  double until = std::numeric_limits<double>::infinity();

  bool Holds(std::int64_t now_unix_seconds) const {
    const double t = static_cast<double>(now_unix_seconds);
    return t >= from && t < until;
  }
};
TimeWindow TimeWindowOf(const boost::json::object& claims);

// Signs claims with HS256: header {"alg":"HS256","typ":"JWT"}, members of each object in
// alphabetical order, parts in unpadded URL-safe Base64.
Result<std::string> SignHS256(const boost::json::object& claims, std::string_view key);
// A token of the first form: claims {"exp":<exp>,"name":<name>}.
Result<std::string> Sign(std::int64_t exp, std::string_view name, std::string_view key);
// The login token: claims {"exp":<exp>,"iat":<iat>,"name":<name>,"uid":<uid>}.
Result<std::string> SignUser(std::int64_t exp, std::int64_t iat, std::string_view name, std::int64_t uid,
                             std::string_view key);

// A claim that holds a whole number (ids and times as this service writes them), else nothing.
std::optional<std::int64_t> WholeNumber(const boost::json::value& claim);

// HMAC-SHA256 of `data` under `key`, as unpadded URL-safe Base64: the signature a token carries,
// for other values the service signs with the token key.
Result<std::string> MacSegment(std::string_view data, std::string_view key);

// Unpadded URL-safe Base64, and its decoder («illegal base64 data at input byte N» on failure).
std::string EncodeSegment(std::string_view bytes);
Result<std::string> DecodeSegment(std::string_view segment);

}  // namespace nookery::jwt
