// The password and token service on its own: bcrypt through libcrypt, tokens through the guard.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include <boost/json/parse.hpp>

#include "internal/jwt/jwt.hpp"
#include "internal/server/guard.hpp"
#include "internal/services/auth/auth.hpp"
#include "internal/services/env/env.hpp"

namespace nookery::services::auth {
namespace {

// MakeAuth signs with this key and Guard verifies with it, so the tests that expect acceptance
// depend on both using the same constant.
constexpr std::string_view kKey = "unit-test-signing-key";

// The lifetime is in seconds and is added to the time of issue to give the exp claim; a lifetime
// of 0 makes a token that expires in the second it is made.
std::shared_ptr<interfaces::Auth> MakeAuth(int64_t lifetime = 3600) {
  auto settings = std::make_shared<env::EnvSettings>();
  settings->jwt_secret_key = std::string(kKey);
  settings->jwt_life_time = lifetime;
  return Init(settings);
}

// The id keeps its default here, and GenerateToken then writes only exp and name. Setting a real
// id, such as 42, adds iat and uid.
models::User UserNamed(std::string name) {
  models::User u;
  u.username = std::move(name);
  return u;
}

// Whole seconds, the same unit as exp and iat, so readings taken before and after a call bound the
// claims without any tolerance.
int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Runs the real guard over a request carrying the token; on success the request context holds
// what the guard left, and `caller` gets the caller's name read from it.
MaybeError Guard(const std::string& token, std::string* caller = nullptr) {
  // Only the key is set, so the guard has no users to look up and decides on the token alone.
  server::JWTConfig config;
  config.signing_key = std::string(kKey);
  auto guard = server::NewGuardStep(config);
  http::Request request;
  request.method = "GET";
  request.path = request.target = "/api/v1/auth/check";
  request.headers.Add("Authorization", "Bearer " + token);
  http::Response response;
  http::Context ctx(request, response);
  // Stands where the route's handler would be. It reads the name as a handler does, and a missing
  // name comes back as an error instead of an empty caller.
  ctx.SetNext([&]() -> MaybeError {
    auto got = ctx.caller_name();
    if (!got) return got.error();
    // The name is copied out because the context is local to this function and ends with it.
    if (caller != nullptr) *caller = std::string(*got);
    return std::nullopt;
  });
  server::Walk walk;
  return guard(ctx, walk);
}

// Takes the middle of the three dot-separated segments without checking the signature. For
// "aa.bbb.cc" the dots are at 2 and 6, so substr(3, 3) gives "bbb". A segment that does not decode
// gives an empty string.
std::string ClaimsText(const std::string& token) {
  size_t first = token.find('.');
  size_t second = token.find('.', first + 1);
  return jwt::DecodeSegment(token.substr(first + 1, second - first - 1)).value_or("");
}

TEST(PasswordHash, TwoHashesOfOnePasswordDifferAndBothCheck) {
  auto auth = MakeAuth();
  for (std::string password : {std::string("correct horse"), std::string()}) {
    auto a = auth->GeneratePasswordHash(password);
    auto b = auth->GeneratePasswordHash(password);
    ASSERT_TRUE(a && b);
    // Each hash has its own random salt, so equal passwords must not give equal strings. The check
    // works because the salt is stored inside the hash.
    EXPECT_NE(*a, *b);
    // 7 characters of version and cost, 22 of salt and 31 of digest make 60.
    EXPECT_EQ(a->size(), 60u);
    EXPECT_TRUE(a->starts_with("$2a$10$")) << *a;
    EXPECT_TRUE(auth->IsCorrectPassword(password, *a));
    EXPECT_TRUE(auth->IsCorrectPassword(password, *b));
    EXPECT_FALSE(auth->IsCorrectPassword(password + "x", *a));
  }
}

TEST(PasswordHash, OnlyTheFirst72BytesCount) {
  auto auth = MakeAuth();
  const std::string prefix(72, 'p');
  auto hash = auth->GeneratePasswordHash(prefix + "first tail");
  ASSERT_TRUE(hash);
  EXPECT_TRUE(auth->IsCorrectPassword(prefix + "second tail", *hash));
  EXPECT_TRUE(auth->IsCorrectPassword(prefix, *hash));
  // A difference at the 72nd byte still counts.
  EXPECT_FALSE(auth->IsCorrectPassword(prefix.substr(0, 71) + "q" + "first tail", *hash));
  // Bytes count, not characters: two passwords whose 72nd byte is the first byte of ü and ö.
  auto split = auth->GeneratePasswordHash(std::string(71, 'a') + "\xC3\xBC");
  ASSERT_TRUE(split);
  // Both strings are 73 bytes long and share 0xC3 at byte 72; they differ only at byte 73, 0xBC
  // against 0xB6, which is past the limit.
  EXPECT_TRUE(auth->IsCorrectPassword(std::string(71, 'a') + "\xC3\xB6", *split));
}

TEST(PasswordHash, WhatIsNoUsableHashChecksFalse) {
  auto auth = MakeAuth();
  auto hash = auth->GeneratePasswordHash("secret");
  ASSERT_TRUE(hash);
  std::string other_cost = *hash;
  // In "$2a$10$" the cost takes positions 4 and 5 and the version letter position 2, so both edits
  // keep the length at 60 and only the changed field can cause the refusal. The highest cost
  // bcrypt allows is 31.
  other_cost.replace(4, 2, "99");
  std::string other_version = *hash;
  other_version[2] = 'x';
  // Each stored value must give a plain false. The cuts are at 59, one character short of a full
  // hash, and at 29, which leaves the prefix and salt (7 + 22) with no digest to compare.
  const struct {
    const char* what;
    std::string password, stored;
  } cases[] = {
      {"the password itself stored", "secret", "secret"},
      {"arguments the wrong way round", *hash, "secret"},
      {"empty stored value", "secret", ""},
      {"cut short", "secret", hash->substr(0, 59)},
      {"cost out of range", "secret", other_cost},
      {"unknown version", "secret", other_version},
      {"salt alone", "secret", hash->substr(0, 29)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(auth->IsCorrectPassword(c.password, c.stored));
  }
}

TEST(Token, CarriesExactlyExpAndNameInOrderWithExpiryAhead) {
  auto auth = MakeAuth(3600);
  const int64_t before = UnixNow();
  auto token = auth->GenerateToken(UserNamed("alice"));
  const int64_t after = UnixNow();
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->starts_with(jwt::EncodeSegment(R"({"alg":"HS256","typ":"JWT"})") + ".")) << *token;
  // Token segments are base64url without padding, so "=" must not appear anywhere.
  EXPECT_EQ(token->find('='), std::string::npos);
  const std::string text = ClaimsText(*token);
  auto claims = boost::json::parse(text).as_object();
  ASSERT_EQ(claims.size(), 2u) << text;
  const int64_t exp = claims.at("exp").as_int64();
  EXPECT_GE(exp, before + 3600);
  EXPECT_LE(exp, after + 3600);
  // Comparing the raw text also fixes the order of the claims and the absence of spaces, which the
  // parsed values above do not show.
  EXPECT_EQ(text, "{\"exp\":" + std::to_string(exp) + ",\"name\":\"alice\"}");
  // An empty result means that the guard accepted the token.
  EXPECT_FALSE(Guard(*token));
}

TEST(Token, OfAStoredUserAlsoCarriesItsIdAndTheTimeOfIssue) {
  auto auth = MakeAuth(3600);
  models::User user = UserNamed("alice");
  user.id = 42;
  const int64_t before = UnixNow();
  auto token = auth->GenerateToken(user);
  const int64_t after = UnixNow();
  ASSERT_TRUE(token);
  const std::string text = ClaimsText(*token);
  auto claims = boost::json::parse(text).as_object();
  const int64_t iat = claims.at("iat").as_int64();
  EXPECT_GE(iat, before);
  EXPECT_LE(iat, after);
  // exp is expected to be exactly iat + 3600, so both claims must come from one reading of the
  // clock; two readings could straddle a second.
  EXPECT_EQ(text, "{\"exp\":" + std::to_string(iat + 3600) + ",\"iat\":" + std::to_string(iat) +
                      ",\"name\":\"alice\",\"uid\":42}");
  // A guard without a view of the users takes it on its signature.
  EXPECT_FALSE(Guard(*token));
}

TEST(Token, LifetimeZeroIsRefusedByTheGuardAsExpired) {
  auto auth = MakeAuth(0);
  auto token = auth->GenerateToken(UserNamed("alice"));
  ASSERT_TRUE(token);
  // exp equals the second of issue, so a token is already expired when the current time reaches
  // exp: one with exp 1000 is refused at 1000, not first at 1001.
  auto refused = Guard(*token);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->http_status(), 403);
  EXPECT_EQ(refused->message(), "Token is expired");
}

TEST(Token, NonAsciiNameTravelsUnchangedToTheCallerName) {
  auto auth = MakeAuth();
  // Holds UTF-8 sequences of two, three and four bytes, plus "<&>", which some JSON writers
  // escape; the name must come back byte for byte after encoding, signing and parsing.
  const std::string name = "J\xC3\xBCrgen \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8F\xA0 <&>";
  auto token = auth->GenerateToken(UserNamed(name));
  ASSERT_TRUE(token);
  std::string caller;
  auto err = Guard(*token, &caller);
  ASSERT_FALSE(err) << err->message();
  EXPECT_EQ(caller, name);
}

TEST(Token, CallerNameWithoutAVerifiedTokenFails) {
  http::Request request;
  http::Response response;
  http::Context ctx(request, response);
  EXPECT_FALSE(ctx.caller_name());
  // A verified token made elsewhere, without a name.
  ctx.SetVerifiedToken(http::VerifiedToken{.name = std::nullopt, .uid = 7});
  // The uid does not stand in for the name: a verified token with uid 7 and no name still gives an
  // error.
  EXPECT_FALSE(ctx.caller_name());
}

}  // namespace
}  // namespace nookery::services::auth
