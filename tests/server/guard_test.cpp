/*
 * Sends requests through the JWT guard and checks which are admitted, which are refused and with
 * what text. One fixture builds a whole application over a fake container; the other puts the
 * guard step alone before one route, with a clock and a set of users the test controls. In both,
 * the route answers with the name from the verified token, so the body shows what the guard handed
 * on. The later tests compare a guard that lives across many requests with ones built fresh for a
 * single request.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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
  Guard() {
    container_->env.jwt_key = std::string(kKey);
    app::Options options;
    options.static_files.root = "/nonexistent-web-dir-for-tests";
    options.routes = [](Group& g, const auto&) {
      // Answers "-" both when there is no verified token and when the token has no name; the login
      // test relies on the first.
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

  // A nullopt authorization sends no header at all, while an empty string sends an empty header;
  // the refusal table tries both.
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

// The extra text is spliced in as raw JSON, so it must be empty or start with a comma:
// ",\"exp\":5" gives {"name":"bob","exp":5}.
std::string Claims(std::string extra) { return "{\"name\":\"bob\"" + extra + "}"; }

TEST_F(Guard, RefusesWithTheVerifiersMessage) {
  const int64_t now = UnixNow();
  const std::string later = std::to_string(now + 3600);
  const std::string earlier = std::to_string(now - 3600);
  // Valid in itself, so the cases built from it can fail only for their scheme or their number of
  // segments.
  const std::string good = SignToken(kHS256, Claims(",\"exp\":" + later), kKey);
  struct Case {
    std::string name;
    std::optional<std::string> authorization;
    std::string message;
  };
  // Each token has one defect, except the last, which is expired and signed with another key: it
  // must report the signature, so the times of an unverified token are not what the caller hears
  // about. The HS512 token is properly signed with the right key and is refused for its algorithm
  // alone.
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
  // Time claims are optional: with no exp, nbf or iat the token is still admitted.
  const std::string without_times = SignToken(kHS256, Claims(""), kKey);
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
  // The guard covers paths by their leading characters in either case, so /apixyz and /API need a
  // token, but the login exemption wants the exact path: a trailing slash or a capital loses it.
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
  // The same path gave 403 without a token, so the guard answers before the router looks for a
  // route.
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, R"({"error":"Cannot GET /apixyz"})");
}

constexpr int64_t kT0 = 1800000000;
// Returns text so that a claim can be extended: At(3) + ".9" gives 1800000003.9.
std::string At(int64_t seconds_after_t0) { return std::to_string(kT0 + seconds_after_t0); }

// The guard alone on a clock the test sets, in front of one route, with users the test names.
class KeptTokens : public ::testing::Test {
 protected:
  // Users who stand; the rest are gone. As the real one, it cannot answer without the database
  // when it must not block.
  struct Users : interfaces::TokenUsers {
    // Empty unless a test fills it; tokens without a uid claim are expected to pass all the same.
    std::set<int64_t> standing;
    mutable int asked = 0;
    Result<std::optional<bool>> Stands(int64_t uid, std::optional<std::string_view>, std::optional<int64_t>,
                                       bool cached_only) const override {
      // An empty inner optional means "not known without blocking", which is neither yes nor no.
      // It returns before the count, so asked counts only the questions that were allowed to
      // block.
      if (cached_only) return std::optional<bool>();
      ++asked;
      return std::optional<bool>(standing.contains(uid));
    }
    void Forget(int64_t) const override {}
  };
  struct WithUsers : FakeContainer {
    Users users;
    const interfaces::TokenUsers& GetTokenUsers() const override { return users; }
  };

  // A router with its own guard (and so its own kept tokens) for the key.
  std::unique_ptr<Router> NewGuarded(std::string_view key) {
    JWTConfig config;
    config.signing_key = std::string(key);
    // Reads now_ at each call, so moving now_ also moves time for routers already built.
    config.now = [this] { return now_; };
    config.users = container_;
    auto router = std::make_unique<Router>();
    router->UseStep(GuardCovers, NewGuardStep(config));
    router->Add("GET", "/api/v1/x", [](http::Context& ctx) -> MaybeError {
      // The token is dereferenced unchecked because the guard lets no request without one reach
      // this route.
      ctx.response().Send(200, "text/plain", ctx.verified_token()->name.value_or("-"));
      return std::nullopt;
    });
    return router;
  }

  // "200 <name>" or the refusal's status and text; walked as an I/O thread does, then a worker.
  static std::string Ask(const Router& router, const std::string& token) {
    auto request = MakeRequest("GET", "/api/v1/x", {{"Authorization", "Bearer " + token}});
    http::Response response;
    http::Context ctx(request, response);
    Walk walk;
    walk.may_block = false;
    MaybeError refused = router.Handle(ctx, walk);
    // A refusal on the first pass is final. Otherwise a deferred walk goes on with the same
    // context and walk, this time allowed to ask the users.
    if (!refused && walk.deferral != Deferral::kNone) refused = router.Resume(ctx, walk);
    if (refused) return std::to_string(refused->http_status()) + " " + refused->message();
    return std::to_string(response.status) + " " + response.body;
  }

  int64_t now_ = kT0;
  std::shared_ptr<WithUsers> container_ = std::make_shared<WithUsers>();
};

TEST_F(KeptTokens, AnswerAsAFreshGuardAtEverySecondTheClockShows) {
  const std::string tokens[] = {
      SignToken(kHS256, Claims(",\"exp\":" + At(4)), kKey),
      SignToken(kHS256, Claims(",\"exp\":" + At(3) + ".9"), kKey),  // fractions are dropped
      SignToken(kHS256, Claims(",\"nbf\":" + At(-2) + ",\"iat\":" + At(1) + ",\"exp\":" + At(5)), kKey),
      SignToken(kHS256, Claims(",\"nbf\":" + At(2)), kKey),
      SignToken(kHS256, Claims(",\"exp\":" + At(4)), "other-key"),
  };
  // Forward past every bound, then back before them.
  std::vector<int64_t> clock;
  for (int64_t t = -4; t <= 7; ++t) clock.push_back(t);
  // Going back matters: a token already seen as expired must be admitted again, and one already
  // admitted must be refused before its nbf or iat.
  for (int64_t t = 7; t >= -4; --t) clock.push_back(t);
  auto kept = NewGuarded(kKey);
  for (int64_t t : clock) {
    now_ = kT0 + t;
    for (const auto& token : tokens) {
      // A router built for this one request has nothing kept, which makes its answer the
      // reference.
      const std::string fresh = Ask(*NewGuarded(kKey), token);
      EXPECT_EQ(Ask(*kept, token), fresh) << "at t0" << (t < 0 ? "" : "+") << t << ": " << token;
    }
  }
  // Fixed answers as well, since two guards could agree and both be wrong: exp is exclusive, so a
  // token expiring at t0+4 passes at t0+3 and fails at t0+4.
  now_ = kT0 + 3;
  EXPECT_EQ(Ask(*kept, tokens[0]), "200 bob");
  now_ = kT0 + 4;
  EXPECT_EQ(Ask(*kept, tokens[0]), "403 Token is expired");
}

TEST_F(KeptTokens, OnlyTheExactBytesOfAVerifiedTokenWithTheGuardsKeyPass) {
  const std::string good = SignToken(kHS256, Claims(",\"exp\":" + At(60)), kKey);
  std::string flipped = good;
  // The fifth character of the signature. All six bits of a character there count, whereas the
  // last one of a 32-byte signature in base64url carries unused bits, and a change there might
  // decode to the same bytes.
  char& c = flipped[good.rfind('.') + 5];
  c = c == 'A' ? 'B' : 'A';
  auto guarded = NewGuarded(kKey);
  auto other = NewGuarded("another-key");
  // In the second round the good token has already been verified once, so a kept result must not
  // let the altered one through or reach the guard with another key.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Ask(*guarded, good), "200 bob");
    EXPECT_EQ(Ask(*guarded, flipped), "403 signature is invalid");
    EXPECT_EQ(Ask(*other, good), "403 signature is invalid");
  }
}

TEST_F(KeptTokens, TheUserIsAskedOnEveryRequest) {
  const std::string token = SignToken(kHS256, Claims(",\"uid\":7,\"iat\":" + At(0) + ",\"exp\":" + At(60)), kKey);
  Users& users = container_->users;
  users.standing = {7};
  auto guarded = NewGuarded(kKey);
  EXPECT_EQ(Ask(*guarded, token), "200 bob");
  EXPECT_EQ(Ask(*guarded, token), "200 bob");
  // Two requests, two questions: the guard may keep a token's verification, but not the user's
  // standing.
  EXPECT_EQ(users.asked, 2);
  // This is the same object the guard asks through its container, so the change counts from the
  // next request, although the token itself is valid for another minute.
  users.standing.clear();  // the user is deleted
  EXPECT_EQ(Ask(*guarded, token), "403 Token is no longer valid");
  EXPECT_EQ(users.asked, 3);
}

}  // namespace
}  // namespace nookery::server
