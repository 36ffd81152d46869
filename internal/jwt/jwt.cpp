/*
 * Builds and checks HS256 tokens of three dot-separated base64url segments: header, claims and
 * signature. The signing functions turn their claims into JSON text and hand it to SignParts,
 * which encodes it behind the fixed header and appends the MAC. Verify goes the other way: it
 * splits the token, decodes both JSON parts, checks the algorithm name, then the times and the
 * MAC, and returns the parsed parts or the first refusal, except that a time refusal waits for the
 * signature result. Both directions get their MAC from Hmac, whose keyed context is kept per
 * thread and rebuilt when the key changes.
 */
#include "internal/jwt/jwt.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <boost/json/value.hpp>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "internal/json/decode.hpp"
#include "internal/json/writer.hpp"

namespace nookery::jwt {
namespace {

constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// How the decoded header and claims are named in a type error.
constexpr std::string_view kMapType = "map[string]interface {}";

// Indexed by input byte: alphabet characters give 0 to 63 ('A' is 0, '_' is 63), so 0xFF can mark
// every other byte without clashing with a value.
constexpr std::array<std::uint8_t, 256> kDecodeMap = [] {
  std::array<std::uint8_t, 256> m{};
  m.fill(0xFF);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) m[static_cast<unsigned char>(kAlphabet[i])] = i;
  return m;
}();

// Membership only picks the refusal text in Verify: a listed name other than HS256, "none"
// included, is refused as unexpected, while an unlisted one is refused as unavailable.
constexpr std::array<std::string_view, 14> kKnownAlgorithms = {
    "HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "PS256",
    "PS384", "PS512", "ES256", "ES384", "ES512", "EdDSA", "none",
};

Error Refusal(std::string message) { return Error(std::move(message)); }

// One keyed HMAC-SHA256 context per thread, re-initialised (not re-keyed) for every token: keying
// costs more than hashing a token.
class MacCache {
 public:
  ~MacCache() {
    EVP_MAC_CTX_free(ctx_);
    EVP_MAC_free(mac_);
  }

  bool Compute(std::string_view key, std::string_view data, std::array<unsigned char, 32>& out) {
    // The null test is needed besides the key comparison: after a failed Rekey key_ is empty, so
    // an empty key would match it with no context to use. With an unchanged key, the init call
    // with a null key restarts the MAC and keeps the key already set.
    if (ctx_ == nullptr || key != key_) {
      if (!Rekey(key)) return false;
    } else if (EVP_MAC_init(ctx_, nullptr, 0, nullptr) != 1) {
      return false;
    }
    std::size_t len = 0;
    return EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
           EVP_MAC_final(ctx_, out.data(), &len, out.size()) == 1 && len == out.size();
  }

 private:
  bool Rekey(std::string_view key) {
    // The old context goes before any step that can fail, and a null ctx_ sends the next Compute
    // back here, so a failed rekey cannot leave the previous key in use.
    EVP_MAC_CTX_free(ctx_);
    ctx_ = nullptr;
    key_.clear();
    if (mac_ == nullptr) mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac_ == nullptr) return false;
    ctx_ = EVP_MAC_CTX_new(mac_);
    if (ctx_ == nullptr) return false;
    char digest[] = "SHA256";
    // Length 0 makes OpenSSL measure the digest name itself; the name sits in a local array
    // because the function takes a non-const pointer.
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // An empty key still needs a non-null pointer, or the context is left without a key.
    static const unsigned char kEmpty = 0;
    const auto* k = key.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_MAC_init(ctx_, k, key.size(), params) != 1) {
      EVP_MAC_CTX_free(ctx_);
      ctx_ = nullptr;
      return false;
    }
    // Copied, since the caller's view may not outlive this call, and only once the context really
    // holds this key.
    key_.assign(key);
    return true;
  }

  EVP_MAC* mac_ = nullptr;
  EVP_MAC_CTX* ctx_ = nullptr;
  std::string key_;
};

bool Hmac(std::string_view key, std::string_view data, std::array<unsigned char, 32>& out) {
  // One cache per thread means no locking around the context, which each call changes.
  thread_local MacCache cache;
  return cache.Compute(key, data, out);
}

// A time claim's value in whole seconds (fractions dropped toward the past); nothing when it is
// not a number, which counts as failing its test.
std::optional<double> Seconds(const boost::json::value& v) {
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  if (v.is_double()) return std::floor(v.get_double());
  return std::nullopt;
}

// The message of the last failing time test in the order exp, iat, nbf, or empty.
std::string TimeRefusal(const boost::json::object& claims, std::int64_t now) {
  // The exp bound is exclusive and the other two are inclusive: at now = 100, exp 100 is expired,
  // while iat 100 and nbf 100 pass. An exp of 100.9 is floored to 100 and is expired as well. An
  // absent claim passes its test.
  const double t = static_cast<double>(now);
  std::string refusal;
  if (const auto* exp = claims.if_contains("exp")) {
    const auto s = Seconds(*exp);
    if (!s || t >= *s) refusal = "Token is expired";
  }
  if (const auto* iat = claims.if_contains("iat")) {
    const auto s = Seconds(*iat);
    if (!s || t < *s) refusal = "Token used before issued";
  }
  if (const auto* nbf = claims.if_contains("nbf")) {
    const auto s = Seconds(*nbf);
    if (!s || t < *s) refusal = "Token is not valid yet";
  }
  return refusal;
}

Result<std::string> SignParts(std::string_view claims_json, std::string_view key) {
  std::string token = EncodeSegment(kHeader);
  token.push_back('.');
  token += EncodeSegment(claims_json);
  std::array<unsigned char, 32> mac{};
  // The MAC covers "header.claims" in encoded form, so it has to be computed before the second dot
  // is appended.
  if (!Hmac(key, token, mac)) return std::unexpected(Error("crypto/hmac: HMAC-SHA256 is unavailable"));
  token.push_back('.');
  token += EncodeSegment(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
  return token;
}

}  // namespace

// Expresses the tests of TimeRefusal as bounds: exp gives until, and the later of iat and nbf
// raises from, so iat 100 and nbf 120 give 120 if from starts lower. A claim that is not a number
// gives a from of infinity, which no finite time reaches.
TimeWindow TimeWindowOf(const boost::json::object& claims) {
  TimeWindow window;
  const auto empty = [] { return TimeWindow{.from = std::numeric_limits<double>::infinity()}; };
  if (const auto* exp = claims.if_contains("exp")) {
    const auto s = Seconds(*exp);
    if (!s) return empty();
    window.until = *s;
  }
  for (const char* name : {"iat", "nbf"}) {
    if (const auto* claim = claims.if_contains(name)) {
      const auto s = Seconds(*claim);
      if (!s) return empty();
      if (*s > window.from) window.from = *s;
    }
  }
  return window;
}

std::string EncodeSegment(std::string_view bytes) {
  std::string out;
  // This is 4n/3 rounded up, the exact unpadded length: 1, 2 and 3 bytes need 2, 3 and 4
  // characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes become one 24-bit number cut into four 6-bit indexes: 01 02 03 gives 0, 16, 8,
    // 3, written "AQID".
    const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // A lone byte fills two characters, the low four bits of the second being zero: FF gives 63
    // and 48, written "_w".
    const std::uint32_t v = p[i] << 16;
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

Result<std::string> DecodeSegment(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 3 / 4 + 3);
  std::size_t si = 0;
  const auto corrupt = [](std::size_t at) {
    return std::unexpected(Error("illegal base64 data at input byte " + std::to_string(at)));
  };
  while (si < s.size()) {
    std::array<std::uint32_t, 4> d{};
    std::size_t len = 4;
    for (std::size_t j = 0; j < 4; ++j) {
      if (si == s.size()) {
        if (j == 0) return out;
        // One leftover character carries 6 bits, too few for a byte, so "AAAAA" fails at byte 4.
        // Two or three leftover characters are a valid short last group.
        if (j == 1) return corrupt(si - j);
        len = j;
        break;
      }
      const unsigned char c = static_cast<unsigned char>(s[si++]);
      if (kDecodeMap[c] != 0xFF) {
        d[j] = kDecodeMap[c];
        continue;
      }
      // Line breaks inside a segment are skipped, as the standard decoder does.
      if (c == '\n' || c == '\r') {
        // Cancels the loop's ++j so the same place is filled next. At j = 0 the unsigned value
        // wraps round and the increment brings it back to 0.
        --j;
        continue;
      }
      return corrupt(si - 1);
    }
    // Places not filled in a short group are still 0 from the initialiser. A group of 2, 3 or 4
    // characters yields 1, 2 or 3 bytes.
    const std::uint32_t v = (d[0] << 18) | (d[1] << 12) | (d[2] << 6) | d[3];
    out.push_back(static_cast<char>(v >> 16));
    if (len >= 3) out.push_back(static_cast<char>(v >> 8));
    if (len == 4) out.push_back(static_cast<char>(v));
  }
  return out;
}

Result<Token> Verify(std::string_view token, std::string_view key, std::int64_t now) {
  const std::size_t dot1 = token.find('.');
  // Without a first dot, npos is passed on, because npos + 1 would wrap to 0 and search from the
  // start again.
  const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
    return std::unexpected(Refusal("token contains an invalid number of segments"));
  }
  const std::string_view header_part = token.substr(0, dot1);
  const std::string_view claims_part = token.substr(dot1 + 1, dot2 - dot1 - 1);
  const std::string_view signature_part = token.substr(dot2 + 1);

  Token out;
  auto header_bytes = DecodeSegment(header_part);
  if (!header_bytes) return std::unexpected(std::move(header_bytes.error()));
  auto header = json::DecodeObject(*header_bytes, json::DecodeMode::kWhole, kMapType);
  if (!header) return std::unexpected(std::move(header.error()));
  out.header = std::move(*header);

  auto claims_bytes = DecodeSegment(claims_part);
  if (!claims_bytes) return std::unexpected(std::move(claims_bytes.error()));
  auto claims = json::DecodeObject(*claims_bytes, json::DecodeMode::kFirstValue, kMapType);
  if (!claims) return std::unexpected(std::move(claims.error()));
  out.claims = std::move(*claims);

  const auto* alg = out.header.if_contains("alg");
  if (alg == nullptr || !alg->is_string()) return std::unexpected(Refusal("signing method (alg) is unspecified."));
  // A view into out.header, so the header must stay unchanged while the name is in use.
  const std::string_view alg_name = alg->get_string();
  if (std::find(kKnownAlgorithms.begin(), kKnownAlgorithms.end(), alg_name) == kKnownAlgorithms.end()) {
    return std::unexpected(Refusal("signing method (alg) is unavailable."));
  }
  if (alg_name != "HS256") return std::unexpected(Refusal("Unexpected jwt signing method=" + std::string(alg_name)));

  const std::string time_refusal = TimeRefusal(out.claims, now);

  // The signature is checked even when a time test failed, and its failure is the one reported.
  auto signature = DecodeSegment(signature_part);
  if (!signature) return std::unexpected(std::move(signature.error()));
  std::array<unsigned char, 32> mac{};
  // Computed over the bytes as received, not over re-encoded JSON, whose spacing or key order
  // could differ from what was signed.
  if (!Hmac(key, token.substr(0, dot2), mac)) {
    return std::unexpected(Error("crypto/hmac: HMAC-SHA256 is unavailable"));
  }
  // The length test comes first because CRYPTO_memcmp reads mac.size() bytes from both sides. Its
  // running time does not depend on where the bytes differ.
  if (signature->size() != mac.size() || CRYPTO_memcmp(signature->data(), mac.data(), mac.size()) != 0) {
    return std::unexpected(Refusal("signature is invalid"));
  }
  if (!time_refusal.empty()) return std::unexpected(Refusal(time_refusal));
  // Kept in its encoded form, as it stood in the token.
  out.signature.assign(signature_part);
  return out;
}

Result<std::string> SignHS256(const boost::json::object& claims, std::string_view key) {
  std::string json;
  json::AppendValue(json, claims);
  return SignParts(json, key);
}

Result<std::string> Sign(std::int64_t exp, std::string_view name, std::string_view key) {
  json::Writer w(name.size() + 32);
  // Keys are written in sorted order, the order AppendValue uses for SignHS256; SignUser does the
  // same. Changing the order changes the signed text and so the token.
  w.BeginObject().Key("exp").Int(exp).Key("name").String(name).EndObject();
  return SignParts(w.str(), key);
}

Result<std::string> SignUser(std::int64_t exp, std::int64_t iat, std::string_view name, std::int64_t uid,
                             std::string_view key) {
  json::Writer w(name.size() + 64);
  w.BeginObject().Key("exp").Int(exp).Key("iat").Int(iat).Key("name").String(name).Key("uid").Int(uid).EndObject();
  return SignParts(w.str(), key);
}

std::optional<std::int64_t> WholeNumber(const boost::json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) {
    // A larger value would not fit the signed result, so it gives nothing instead of wrapping to a
    // negative number.
    if (v.get_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(v.get_uint64());
  }
  if (v.is_double()) {
    const double d = v.get_double();
    // Within ±2^63, and without a fraction.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return std::nullopt;
    // The range test above must come first, as converting an out-of-range double is undefined; its
    // negated form also turns NaN away. Converting back exposes a fraction: 3.5 becomes 3, which
    // differs from 3.5, while 3.0 passes.
    const auto n = static_cast<std::int64_t>(d);
    if (static_cast<double>(n) != d) return std::nullopt;
    return n;
  }
  return std::nullopt;
}

Result<std::string> MacSegment(std::string_view data, std::string_view key) {
  std::array<unsigned char, 32> mac{};
  if (!Hmac(key, data, mac)) return std::unexpected(Error("crypto/hmac: HMAC-SHA256 is unavailable"));
  // The 32 MAC bytes encode to 43 characters: ten full groups, then three characters for the last
  // two bytes.
  return EncodeSegment(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

}  // namespace nookery::jwt
