/*
 * Drives a whole application in process through its guard: tokens are signed in the test, sent as
 * an Authorization header, and the status and body that come back are compared. Both routes share
 * one handler that answers with the name from the verified token, so a body of "bob" proves that
 * the token's claims reached the handler, and "-" that the request got there without one. The
 * fixture's container holds the signing key and must have it before the application is built from
 * that container.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/jwt/jwt.hpp"
#include "internal/server/guard.hpp"
#include "internal/app/app.hpp"
#include "internal/server/server.hpp"
#include "tests/server/fake_container.hpp"
#include "tests/server/test_token.hpp"

namespace nookery::server {
namespace {

using testing::FakeContainer;
using testing::MakeRequest;
using testing::SignToken;
using testing::UnixNow;

constexpr std::string_view kKey = "guard-secret";
constexpr std::string_view kHS256 = R"({"alg":"HS256","typ":"JWT"})";

class Guard : public ::testing::Test {
 protected:
  // The routes are registered without "/api", yet requests are sent to "/api/v1/...", since the
  // group adds that prefix. The static root does not exist, so no file can answer in place of the
  // guard or the router.
  Guard() {
    container_->env.jwt_key = std::string(kKey);
    app::Options options;
    options.static_files.root = "/nonexistent-web-dir-for-tests";
    options.routes = [](Group& g, const auto&) {
      auto who = [](http::Context& ctx) -> MaybeError {
        std::string name = "-";
        if (const http::VerifiedToken* token = ctx.verified_token()) {
          if (token->name) name = *token->name;
        }
        ctx.response().Send(200, "text/plain", name);
        return std::nullopt;
      };
      g.Post("/v1/auth/login", who);
      g.Get("/v1/places", who);
    };
    app_ = app::Init(container_, std::move(options));
  }

  // A nullopt authorization sends no header at all, while an empty string sends the header with an
  // empty value; the refusal table has a row for both. The response is complete when Serve
  // returns.
  http::Response Call(std::string method, std::string path, std::optional<std::string> authorization) {
    auto req = MakeRequest(std::move(method), std::move(path));
    if (authorization) req.headers.Add("Authorization", *authorization);
    http::Response res;
    app_->Serve(req, res);
    return res;
  }

  std::shared_ptr<FakeContainer> container_ = std::make_shared<FakeContainer>();
  std::unique_ptr<Application> app_;
};

// The extra text is pasted in right after the name, so it must be empty or begin with a comma:
// ",\"exp\":5" gives {"name":"bob","exp":5}.
std::string Claims(std::string extra) { return "{\"name\":\"bob\"" + extra + "}"; }

TEST_F(Guard, RefusesWithTheVerifiersMessage) {
  // The times lie an hour to either side of now, so a slow run cannot turn an expired token into a
  // valid one or the reverse.
  const int64_t now = UnixNow();
  const std::string later = std::to_string(now + 3600);
  const std::string earlier = std::to_string(now - 3600);
  const std::string good = SignToken(kHS256, Claims(",\"exp\":" + later), kKey);
  struct Case {
    std::string name;
    std::optional<std::string> authorization;
    std::string message;
  };
  // The rows pin where one check hands over to the next. "Bearer " and "Bearerx" are seven
  // characters long and count as no token, while "Bearer x" has one more and gets as far as the
  // segment count. The HS512 token is correctly signed with the right key, so only its algorithm
  // can refuse it. A token with both a wrong key and a past expiry reports the signature, which
  // shows that the signature is judged before the times.
  const Case cases[] = {
      {"no header", std::nullopt, "Missing or malformed JWT"},
      {"empty", "", "Missing or malformed JWT"},
      {"scheme only", "Bearer", "Missing or malformed JWT"},
      {"scheme and one character", "Bearer ", "Missing or malformed JWT"},
      {"scheme and one letter", "Bearerx", "Missing or malformed JWT"},
      {"other scheme", "Basic " + good, "Missing or malformed JWT"},
      {"scheme misspelt", "Bearen " + good, "Missing or malformed JWT"},
      {"two segments", "Bearer a.b", "token contains an invalid number of segments"},
      {"one character token", "Bearer x", "token contains an invalid number of segments"},
      {"four segments", "Bearer " + good + ".x", "token contains an invalid number of segments"},
      {"HS512", "Bearer " + SignToken(R"({"alg":"HS512","typ":"JWT"})", Claims(""), kKey, EVP_sha512()),
       "Unexpected jwt signing method=HS512"},
      {"unknown alg", "Bearer " + SignToken(R"({"alg":"XX999"})", Claims(""), kKey),
       "signing method (alg) is unavailable."},
      {"no alg", "Bearer " + SignToken(R"({"typ":"JWT"})", Claims(""), kKey), "signing method (alg) is unspecified."},
      {"expired", "Bearer " + SignToken(kHS256, Claims(",\"exp\":" + earlier), kKey), "Token is expired"},
      {"not yet valid", "Bearer " + SignToken(kHS256, Claims(",\"nbf\":" + later), kKey), "Token is not valid yet"},
      {"issued in future", "Bearer " + SignToken(kHS256, Claims(",\"iat\":" + later), kKey),
       "Token used before issued"},
      {"wrong key", "Bearer " + SignToken(kHS256, Claims(",\"exp\":" + later), "other-key"), "signature is invalid"},
      {"wrong key and expired", "Bearer " + SignToken(kHS256, Claims(",\"exp\":" + earlier), "other-key"),
       "signature is invalid"},
  };
  for (const auto& c : cases) {
    auto res = Call("GET", "/api/v1/places", c.authorization);
    EXPECT_EQ(res.status, 403) << c.name;
    EXPECT_EQ(res.body, "{\"error\":" + std::string("\"") + c.message + "\"}") << c.name;
  }
  // Nothing of this is an internal error: no mail even with alerts configured.
  EXPECT_TRUE(container_->mailer.sent.empty());
}

TEST_F(Guard, AdmitsValidTokensAndLeavesThemInLocals) {
  const std::string later = std::to_string(UnixNow() + 3600);
  const std::string token = SignToken(kHS256, Claims(",\"exp\":" + later), kKey);
  const std::string without_times = SignToken(kHS256, Claims(""), kKey);
  // The scheme is matched in any letter case, extra blanks around the token are dropped, and a
  // token without time claims is accepted.
  for (std::string auth : {"Bearer " + token, "bearer " + token, "BEARER   " + token + "  ",
                           "Bearer " + without_times}) {
    auto res = Call("GET", "/api/v1/places", auth);
    EXPECT_EQ(res.status, 200) << auth;
    EXPECT_EQ(res.body, "bob") << auth;
  }
}

TEST_F(Guard, LoginPathPassesOnlyAsWritten) {
  struct Case {
    std::string method, path;
    int status;
  };
  // The guard is wide in what it covers and narrow in what it lets through. "/apixyz" and "/API"
  // are covered, yet a trailing slash or capitals in the login path lose the exemption. The
  // pre-flight gets its 204 without a token.
  const Case cases[] = {
      {"POST", "/api/v1/auth/login", 200},
      {"POST", "/api/v1/auth/login/", 403},
      {"POST", "/API/v1/auth/login", 403},
      {"GET", "/apixyz", 403},
      {"GET", "/API", 403},
      {"GET", "/Api/v1/places", 403},
      {"OPTIONS", "/api/v1/places", 204},
      {"GET", "/other", 404},  // not covered by the guard
  };
  for (const auto& c : cases) {
    auto res = Call(c.method, c.path, std::nullopt);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
    if (c.status == 403) {
      EXPECT_EQ(res.body, R"({"error":"Missing or malformed JWT"})");
    }
    if (c.status == 200) {
      EXPECT_EQ(res.body, "-");  // no token, no "user"
    }
  }
  // A valid token on a path no route has: answered as not found.
  auto res = Call("GET", "/apixyz", "Bearer " + testing::ValidToken(kKey));
  // The same request without a token got 403 above, so the guard decides before the router looks
  // for a route.
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, R"({"error":"Cannot GET /apixyz"})");
}

}  // namespace
}  // namespace nookery::server
