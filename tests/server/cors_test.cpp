/*
 * Checks how the CORS settings are read, how a request's origin is matched against them, and which
 * headers the running application then adds. The CORSConfig tests work on the parsed settings
 * alone, through a container filled with the two setting strings. The CORSLayer tests build a
 * whole application over the same kind of container and pass requests through Serve, so the order
 * of the CORS step and the token guard is covered too. In those, Start has to run before Call,
 * because it creates the application.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/server/cors.hpp"
#include "internal/app/app.hpp"
#include "internal/server/server.hpp"
#include "tests/server/fake_container.hpp"
#include "tests/server/test_token.hpp"

namespace nookery::server {
namespace {

using testing::FakeContainer;
using testing::MakeRequest;

// Goes through GetCORSConfig rather than filling a CORSConfig by hand, so the cases below also
// cover the splitting and trimming of the setting strings.
CORSConfig ConfigFor(std::string origins, std::string methods = "") {
  auto container = std::make_shared<FakeContainer>();
  container->env.cors_origins = std::move(origins);
  container->env.cors_methods = std::move(methods);
  return GetCORSConfig(container);
}

// Empty settings fall back to any origin and the full method list. Spaces around the commas are
// dropped, since origins are compared as whole strings and a leftover space would make a listed
// one miss.
TEST(CORSConfig, ReadsTheSettings) {
  EXPECT_EQ(ConfigFor("").allow_origins, std::vector<std::string>{"*"});
  EXPECT_EQ(ConfigFor("").allow_methods, "GET,POST,HEAD,PUT,DELETE,PATCH");
  auto c = ConfigFor(" https://a.com , https://b.com", "GET, POST");
  EXPECT_EQ(c.allow_origins, (std::vector<std::string>{"https://a.com", "https://b.com"}));
  EXPECT_EQ(c.allow_methods, "GET,POST");
}

TEST(CORSConfig, AllowedOrigin) {
  const std::string host253 = std::string(241, 'a') + ".example.com";  // 253 characters
  const std::string host254 = "a" + host253;
  ASSERT_EQ(host253.size(), 253u);
  struct Case {
    std::string allowed, origin, expected;
  };
  // The result is the value for the allow header: "*" if the list holds it anywhere, the request's
  // own origin on a match, otherwise empty. A plain entry must match exactly, letter case and
  // scheme included. A wildcard stands for one or more labels before the dot, so "a.b.example.com"
  // matches but "example.com" and "xexample.com" do not.
  const Case cases[] = {
      {"", "https://a.com", "*"},
      {"*", "", "*"},
      {"https://a.com,*", "https://z.com", "*"},
      {"https://a.com, https://b.com", "https://a.com", "https://a.com"},
      {"https://a.com, https://b.com", "https://b.com", "https://b.com"},
      {"https://a.com, https://b.com", "https://c.com", ""},
      {"https://a.com", "https://A.com", ""},
      {"https://a.com", "http://a.com", ""},
      {"https://a.com", "", ""},
      {"https://*.example.com", "https://x.example.com", "https://x.example.com"},
      {"https://*.example.com", "https://a.b.example.com", "https://a.b.example.com"},
      {"https://*.example.com", "https://example.com", ""},
      {"https://*.example.com", "http://x.example.com", ""},
      {"https://*.example.com", "https://x.example.org", ""},
      {"https://*.example.com", "https://xexample.com", ""},
      {"https://*.example.com", "https://" + host253, "https://" + host253},
      {"https://*.example.com", "https://" + host254, ""},
      {"https://*.example.com", "x.example.com", ""},
      {"https://*.example.com", "https:x.example.com", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AllowedOrigin(ConfigFor(c.allowed), c.origin), c.expected) << c.allowed << " / " << c.origin;
  }
}

// Runs requests through a complete application with a single route, so that errors and refusals
// pass the same layers as ordinary answers.
class CORSLayer : public ::testing::Test {
 protected:
  void Start(std::string origins, std::string methods = "") {
    // The settings go in before app::Init, so they are in place whenever the application reads
    // them.
    container_->env.cors_origins = std::move(origins);
    container_->env.cors_methods = std::move(methods);
    app::Options options;
    options.static_files.root = "/nonexistent-web-dir-for-tests";
    options.routes = [](Group& g, const auto&) {
      // The group already carries the /api prefix, which is why the tests ask for /api/v1/places.
      g.Get("/v1/places", [](http::Context& ctx) -> MaybeError {
        ctx.Json(200, "[]");
        return std::nullopt;
      });
    };
    app_ = app::Init(container_, std::move(options));
  }
  http::Response Call(http::Request req) {
    http::Response res;
    app_->Serve(req, res);
    return res;
  }
  std::shared_ptr<FakeContainer> container_ = std::make_shared<FakeContainer>();
  std::unique_ptr<Application> app_;
};

TEST_F(CORSLayer, AddsHeadersToRoutesAndErrors) {
  Start("https://a.com, https://b.com");
  // Signed with the key the container hands to the application; with another key the guard would
  // refuse the cases that expect 200.
  std::string auth = "Bearer " + testing::ValidToken(container_->env.jwt_key);
  struct Case {
    std::string origin;
    std::string auth;
    int status;
    std::string allow_origin;
  };
  const Case cases[] = {
      {"https://a.com", auth, 200, "https://a.com"},
      {"https://b.com", auth, 200, "https://b.com"},
      {"https://c.com", auth, 200, ""},
      {"https://b.com", "", 403, "https://b.com"},  // the guard's refusal keeps them
  };
  for (const auto& c : cases) {
    auto res = Call(MakeRequest("GET", "/api/v1/places", {{"Origin", c.origin}, {"Authorization", c.auth}}));
    EXPECT_EQ(res.status, c.status) << c.origin;
    EXPECT_EQ(res.headers.Get("Access-Control-Allow-Origin"), c.allow_origin) << c.origin;
    // Expected for the unlisted origin as well: the answer depends on who asks, and a shared cache
    // must not give one origin's copy to another.
    EXPECT_EQ(res.headers.Get("Vary"), "Origin");
    EXPECT_FALSE(res.headers.Has("Access-Control-Allow-Methods"));
  }
}

TEST_F(CORSLayer, OptionsAnswered204EverywhereWithoutToken) {
  Start("");
  struct Case {
    std::string path;
    std::optional<std::string> request_headers;
  };
  // A preflight carries no token, so it has to be answered before the guard. An unknown path and
  // one in capitals get the same 204 as a real route.
  const Case cases[] = {
      {"/api/v1/places", "Content-Type, Authorization"},
      {"/api/v1/nothing/here", std::nullopt},
      {"/", std::nullopt},
      {"/API/V1/AUTH/LOGIN", "X-Custom"},
  };
  for (const auto& c : cases) {
    auto req = MakeRequest("OPTIONS", c.path, {{"Origin", "https://x.org"}, {"Access-Control-Request-Method", "GET"}});
    if (c.request_headers) req.headers.Add("Access-Control-Request-Headers", *c.request_headers);
    auto res = Call(req);
    EXPECT_EQ(res.status, 204) << c.path;
    EXPECT_EQ(res.body, "");
    EXPECT_EQ(res.headers.Get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(res.headers.Get("Access-Control-Allow-Methods"), "GET,POST,HEAD,PUT,DELETE,PATCH");
    EXPECT_EQ(res.headers.Get("Vary"), "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
    // The requested header names are echoed back unchanged; when the request names none, the
    // header is left out rather than sent empty.
    EXPECT_EQ(res.headers.Get("Access-Control-Allow-Headers"),
              c.request_headers ? std::optional<std::string_view>(*c.request_headers) : std::nullopt);
  }
}

TEST_F(CORSLayer, ConfiguredMethodsLoseTheirSpaces) {
  Start("https://a.com", "GET, PUT");
  // An unlisted origin still gets 204 and the methods, but with an empty allow value, and it is
  // the browser that then blocks the call.
  auto res = Call(MakeRequest("OPTIONS", "/api/v1/places", {{"Origin", "https://evil.com"}}));
  EXPECT_EQ(res.status, 204);
  EXPECT_EQ(res.headers.Get("Access-Control-Allow-Methods"), "GET,PUT");
  EXPECT_EQ(res.headers.Get("Access-Control-Allow-Origin"), "");
}

}  // namespace
}  // namespace nookery::server
