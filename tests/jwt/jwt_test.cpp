/*
 * Tests token verification, time windows, signing and segment coding against tokens that helpers
 * here put together on their own. Exp writes the claims, Hs256 adds the usual header, and Make
 * encodes both parts and signs them through Mac and B64, so an expected token never comes from the
 * code being checked. The tests share one key and one fixed second, and hand that second to Verify
 * as an argument, so no result depends on the wall clock.
 */
#include "internal/jwt/jwt.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

namespace nookery::jwt {
namespace {

// Time claims written out as digits in the tables are set around this second: 1700000001 is one
// second ahead, 1700003600 an hour. Changing it means changing those too.
constexpr std::int64_t kNow = 1700000000;
// A control byte and a byte that is not UTF-8 make sure that keys are handled as raw bytes.
const std::string kKey = "test-key-\x01\xff-bytes";

// Tokens are built here with OpenSSL's own Base64 and one-shot HMAC, apart from the code under test.
std::string B64(std::string_view bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL,
  // hence the extra one: 4 input bytes need 4 * 2 + 1 = 9.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  // The returned count leaves out the NUL, so this cuts it off. It must come before the padding
  // loop, which looks at the last character.
  out.resize(n);
  while (!out.empty() && out.back() == '=') out.pop_back();
  // Switches to the URL-safe alphabet: the bytes FB FF encode to "+/8=" and end up as "-_8".
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// Returns the raw MAC bytes, not hex. HMAC sets the length: 32 for SHA-256, 64 for SHA-512.
std::string Mac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       buf, &len);
  return std::string(reinterpret_cast<char*>(buf), len);
}

// Signs the encoded header and claims joined by a dot. The header's alg is not consulted and md
// alone picks the digest, so a test can build a token that claims RS256 but carries an HMAC.
std::string Make(std::string_view header, std::string_view claims, std::string_view key = kKey,
                 const EVP_MD* md = EVP_sha256()) {
  std::string signing = B64(header) + "." + B64(claims);
  return signing + "." + B64(Mac(md, key, signing));
}

// The header bytes match what Sign is expected to write, member order included.
std::string Hs256(std::string_view claims) { return Make(R"({"alg":"HS256","typ":"JWT"})", claims); }

std::string Exp(std::int64_t t) { return R"({"exp":)" + std::to_string(t) + R"(,"name":"u"})"; }

TEST(Verify, Refusals) {
  const std::string good = Hs256(Exp(kNow + 60));
  // The signature without its dot, for grafting onto other headers or claims.
  const std::string good_sig = good.substr(good.rfind('.') + 1);
  struct Case {
    std::string name;
    std::string token;
    std::string want;
  };
  // Several rows carry two faults and so fix which one is reported. A wrong key hides an expired
  // token, and a malformed signature does as well. Among the time claims the order is exp, iat,
  // nbf with the last failure winning, wherever the members stand in the text. Fractions are
  // dropped: an exp of 1700000000.9 becomes 1700000000, which equals now and is already expired.
  const Case cases[] = {
      {"two parts", "abc.def", "token contains an invalid number of segments"},
      {"four parts", good + ".x", "token contains an invalid number of segments"},
      {"empty", "", "token contains an invalid number of segments"},
      {"header base64", "eyJ!.e30." + good_sig, "illegal base64 data at input byte 3"},
      {"header padded", B64("{}") + "=." + B64("{}") + ".x", "illegal base64 data at input byte 3"},
      {"header one char left", "eyJhb.e30.x", "illegal base64 data at input byte 4"},
      {"header not JSON", B64("nope") + ".e30.x", "invalid character 'o' in literal null (expecting 'u')"},
      {"header cut short", B64(R"({"alg":)") + ".e30.x", "unexpected end of JSON input"},
      {"header trailing data", B64(R"({"alg":"HS256"} x)") + ".e30.x", "invalid character 'x' after top-level value"},
      {"header array", B64("[]") + ".e30.x", "json: cannot unmarshal array into value of type map[string]interface {}"},
      {"claims base64", B64(R"({"alg":"HS256"})") + ".a.x", "illegal base64 data at input byte 0"},
      {"claims empty", B64(R"({"alg":"HS256"})") + "..x", "EOF"},
      {"claims cut short", B64(R"({"alg":"HS256"})") + "." + B64(R"({"exp":1)") + ".x", "unexpected EOF"},
      {"claims string", B64(R"({"alg":"HS256"})") + "." + B64(R"("s")") + ".x",
       "json: cannot unmarshal string into value of type map[string]interface {}"},
      {"claims huge number", Hs256(R"({"exp":1e400})"), "json: cannot unmarshal number 1e400 into value of type float64"},
      {"no alg", Make(R"({"typ":"JWT"})", Exp(kNow + 60)), "signing method (alg) is unspecified."},
      {"alg not text", Make(R"({"alg":256})", Exp(kNow + 60)), "signing method (alg) is unspecified."},
      {"unknown alg", Make(R"({"alg":"HS999"})", Exp(kNow + 60)), "signing method (alg) is unavailable."},
      {"alg case matters", Make(R"({"alg":"hs256"})", Exp(kNow + 60)), "signing method (alg) is unavailable."},
      {"HS512", Make(R"({"alg":"HS512","typ":"JWT"})", Exp(kNow + 60), kKey, EVP_sha512()),
       "Unexpected jwt signing method=HS512"},
      {"none", B64(R"({"alg":"none"})") + "." + B64(Exp(kNow + 60)) + ".", "Unexpected jwt signing method=none"},
      {"RS256", Make(R"({"alg":"RS256"})", Exp(kNow + 60)), "Unexpected jwt signing method=RS256"},
      {"expired", Hs256(Exp(kNow - 1)), "Token is expired"},
      {"expires now", Hs256(Exp(kNow)), "Token is expired"},
      {"fraction dropped", Hs256(R"({"exp":1700000000.9})"), "Token is expired"},
      {"exp zero", Hs256(R"({"exp":0})"), "Token is expired"},
      {"exp not a number", Hs256(R"({"exp":"later"})"), "Token is expired"},
      {"exp null", Hs256(R"({"exp":null})"), "Token is expired"},
      {"issued in the future", Hs256(R"({"iat":1700000001})"), "Token used before issued"},
      {"not yet valid", Hs256(R"({"nbf":1700000001})"), "Token is not valid yet"},
      {"nbf not a number", Hs256(R"({"nbf":true})"), "Token is not valid yet"},
      {"last failing wins", Hs256(R"({"exp":1,"iat":1700000001})"), "Token used before issued"},
      {"last failing wins 3", Hs256(R"({"nbf":1700000001,"exp":1,"iat":1700000001})"), "Token is not valid yet"},
      {"wrong key", Make(R"({"alg":"HS256"})", Exp(kNow + 60), "other key"), "signature is invalid"},
      {"wrong key beats expiry", Make(R"({"alg":"HS256"})", Exp(kNow - 60), "other key"), "signature is invalid"},
      {"signature cut short", good.substr(0, good.size() - 4), "signature is invalid"},
      {"signature empty", good.substr(0, good.rfind('.') + 1), "signature is invalid"},
      {"signature not base64, expired", B64(R"({"alg":"HS256"})") + "." + B64(Exp(1)) + ".ab$d",
       "illegal base64 data at input byte 2"},
      {"claims tampered", good.substr(0, good.find('.') + 1) + B64(Exp(kNow + 9999)) + "." + good_sig,
       "signature is invalid"},
  };
  for (const auto& c : cases) {
    auto r = Verify(c.token, kKey, kNow);
    // Stops the test on an unexpected success, because the next line reads an error that would not
    // exist.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
  }
}

TEST(Verify, Accepts) {
  struct Case {
    std::string name;
    std::string claims;
  };
  // These sit on the passing side of each limit. iat and nbf may equal now, with nbf 1700000000.7
  // cut to 1700000000, while exp must be at least one second later. Text after the claims object
  // is accepted here, although the same in a header is refused.
  const Case cases[] = {
      {"exp ahead", Exp(kNow + 1)},
      {"no time claims", R"({"name":"u"})"},
      {"issued now, valid from now", R"({"iat":1700000000,"nbf":1700000000.7,"exp":1700000001})"},
      {"trailing data after the claims", R"({"name":"u"} trailing)"},
      {"null claims", "null"},
  };
  for (const auto& c : cases) {
    auto r = Verify(Hs256(c.claims), kKey, kNow);
    EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error().message());
  }
  const std::string token = Hs256(Exp(kNow + 5));
  auto r = Verify(token, kKey, kNow);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header.at("alg").as_string(), "HS256");
  EXPECT_EQ(r->claims.at("exp").as_int64(), kNow + 5);
  EXPECT_EQ(r->claims.at("name").as_string(), "u");
  // The signature is handed back as its encoded text, not as decoded bytes.
  EXPECT_EQ(r->signature, token.substr(token.rfind('.') + 1));
}

// The guard keeps a verified token by this window: it holds at exactly the seconds Verify passes.
TEST(TimeWindow, HoldsExactlyWhenVerifyPasses) {
  // For exp 1700000003.5 and iat 1699999998 the passing seconds run from kNow - 2 to kNow + 2: iat
  // counts from its own second, and exp is cut to kNow + 3, which is itself excluded.
  const std::string cases[] = {
      R"({"name":"u"})",
      R"({"exp":1700000003})",
      R"({"exp":1700000003.5,"iat":1699999998})",
      R"({"iat":1699999998,"nbf":1700000001.9,"exp":1700000004})",
      R"({"nbf":1700000002,"iat":1700000001})",
      R"({"iat":1700000003,"exp":1700000001})",  // no second passes
      R"({"exp":"soon","name":"u"})",            // nor with a time that is no number
      R"({"exp":18446744073709551615})",
  };
  for (const auto& claims : cases) {
    const std::string token = Hs256(claims);
    // Built from the plain claims text, so each case has to be a JSON object; a bare null would
    // not do here.
    const TimeWindow window = TimeWindowOf(boost::json::parse(claims).as_object());
    // The range reaches past both edges of the bounded windows, so an error of one second at
    // either end shows up.
    for (std::int64_t now = kNow - 4; now <= kNow + 6; ++now) {
      EXPECT_EQ(window.Holds(now), Verify(token, kKey, now).has_value()) << claims << " at " << now - kNow;
    }
  }
}

TEST(Sign, MatchesIndependentTokenAndRoundTrips) {
  const std::string name = "J\xC3\xBCrgen <&> \xE2\x80\xA8";
  auto token = Sign(kNow + 3600, name, kKey);
  ASSERT_TRUE(token);
  // HMAC gives the same result for the same input, so whole tokens can be compared. This pins the
  // exact claims bytes: exp before name, no spaces, and the escapes in lower-case hex.
  EXPECT_EQ(*token, Make(R"({"alg":"HS256","typ":"JWT"})",
                         R"({"exp":1700003600,"name":"J)" "\xC3\xBC" R"(rgen \u003c\u0026\u003e \u2028"})"));
  EXPECT_EQ(token->find('='), std::string::npos);

  auto verified = Verify(*token, kKey, kNow);
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->claims.size(), 2u);
  // Parsing undoes the escapes, so the original bytes return.
  EXPECT_EQ(verified->claims.at("name").as_string(), name);
  EXPECT_EQ(verified->claims.at("exp").as_int64(), kNow + 3600);

  // The general signer sorts members, whatever order they were added in.
  boost::json::object claims;
  claims["name"] = name;
  claims["exp"] = kNow + 3600;
  auto general = SignHS256(claims, kKey);
  ASSERT_TRUE(general);
  EXPECT_EQ(*general, *token);
}

TEST(Sign, KeyChangesOnOneThread) {
  // The per-thread keyed context must follow the key it is asked for.
  for (const std::string key : {"one", "two", "", "one"}) {
    // "one" comes round again at the end, after other keys and the empty one, so a context left
    // over from an earlier key would give a different signature.
    auto token = Sign(kNow + 10, "n", key);
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, Make(R"({"alg":"HS256","typ":"JWT"})", R"({"exp":1700000010,"name":"n"})", key));
    EXPECT_TRUE(Verify(*token, key, kNow));
    // Asks for a different key between two rounds; for the empty key this one is "x".
    auto other = Verify(*token, key + "x", kNow);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), "signature is invalid");
  }
}

TEST(Segments, Base64Decoding) {
  struct Case {
    std::string in;
    std::string want;  // decoded bytes, or the error text
    bool ok;
  };
  // A lone leftover character is reported at the start of its group, so "YWJjZ" fails at 4. A
  // character outside the alphabet, padding included, is reported at its own offset. Newlines are
  // skipped.
  const Case cases[] = {
      {"", "", true},
      {"YQ", "a", true},
      {"YWI", "ab", true},
      {"YWJj", "abc", true},
      {"YW\nJj", "abc", true},
      {"-_8", "\xfb\xff", true},
      {"Y", "illegal base64 data at input byte 0", false},
      {"YWJjZ", "illegal base64 data at input byte 4", false},
      {"YQ==", "illegal base64 data at input byte 2", false},
      {"YW+j", "illegal base64 data at input byte 2", false},
      {"YW/j", "illegal base64 data at input byte 2", false},
  };
  for (const auto& c : cases) {
    auto r = DecodeSegment(c.in);
    if (c.ok) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().message(), c.want) << c.in;
    }
  }
  // Lengths 0 to 4 cover each remainder of a division by three, and the last input starts with
  // "__", which needs the URL-safe alphabet.
  for (std::string s : {"", "a", "ab", "abc", "\xff\xfe\xfd\xfc"}) EXPECT_EQ(EncodeSegment(s), B64(s));
}

}  // namespace
}  // namespace nookery::jwt
