// What the I/O thread may answer itself, and that an answer is the same whether it was given
// start to end on one thread, on the I/O thread, or finished on a worker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/server/guard.hpp"
#include "internal/app/app.hpp"
#include "internal/server/server.hpp"
#include "tests/server/fake_container.hpp"
#include "tests/server/test_token.hpp"

namespace nookery::server {
namespace {

namespace fs = std::filesystem;
using testing::FakeContainer;
using testing::MakeRequest;

// What TwoPhase returns: the finished response, and whether the first phase alone completed it.
struct Served {
  http::Response response;
  bool inline_answer = false;
};

// Builds the application over a real temporary directory, because whether a file can be answered
// inline depends on its having been read before. Each test gets its own directory and application,
// and so starts with nothing cached.
class InlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array. The check
    // is the reason for using SetUp: ASSERT macros return from the function and cannot be used in
    // a constructor.
    char tmpl[] = "/tmp/nookery-inline-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    web_ = tmpl;
    // The temporary stream closes at the end of the statement, so the content is on disk before a
    // request can ask for it.
    std::ofstream(web_ / "a.txt") << "alpha";
    fs::create_directories(web_ / "sub");
    std::ofstream(web_ / "sub" / "index.html") << "<p>sub</p>";
    container_->env.jwt_key = "inline-key";

    app::Options options;
    options.static_files.root = web_.string();
    options.docs = [](http::Context& ctx) -> MaybeError {
      ctx.response().Send(200, "text/html", "docs");
      return std::nullopt;
    };
    options.routes = [](Group& group, const auto&) {
      group.Get("/v1/places", [](http::Context& ctx) -> MaybeError {
        // The token the guard verified on the I/O thread must reach the handler on the worker.
        if (ctx.verified_token() == nullptr) return Error("no user");
        // Shows in a header whether the zone name was available to the handler, so a value lost
        // between the two phases would appear as a difference in the headers.
        ctx.response().headers.Set("X-Tz", ctx.zone_name() ? "set" : "unset");
        ctx.Json(200, "[]");
        return std::nullopt;
      });
      // This handler returns an error and the panic route throws, so the conversion of both into
      // responses is compared on the two paths as well.
      group.Post("/v1/places", [](http::Context&) -> MaybeError { return HttpError(422, "bad place"); });
      group.Post("/v1/auth/login", [](http::Context& ctx) -> MaybeError {
        ctx.Json(200, R"({"token":"t"})");
        return std::nullopt;
      });
      group.Get("/v1/panic", [](http::Context&) -> MaybeError { throw std::runtime_error("handler panicked"); });
    };
    app_ = app::Init(container_, std::move(options));
    token_ = testing::ValidToken("inline-key");
  }
  void TearDown() override { fs::remove_all(web_); }

  // As the transport does it: the I/O thread's part, then the worker's, if any.
  Served TwoPhase(const http::Request& request) {
    // An empty Deferred means that the response is already complete. Otherwise calling it fills in
    // out.response, so the request copy and the response must both stay alive until it has run.
    // Both phases run on the calling thread here: what is tested is the split, not concurrency.
    Served out;
    http::Request req = request;
    http::Deferred rest = app_->ServeInline(req, out.response);
    out.inline_answer = !rest;
    if (rest) rest();
    return out;
  }

  http::Response OneWalk(const http::Request& request) {
    // Serve takes a request it may change, so it works on a copy and the same case can be sent
    // down both paths.
    http::Request req = request;
    http::Response res;
    app_->Serve(req, res);
    return res;
  }

  fs::path web_;
  std::shared_ptr<FakeContainer> container_ = std::make_shared<FakeContainer>();
  std::unique_ptr<Application> app_;
  std::string token_;
};

TEST_F(InlineTest, SameAnswersWhereverTheyAreGiven) {
  const std::string bearer = "Bearer " + token_;
  struct Case {
    std::string name;
    http::Request request;
    bool inline_answer;
    int status;
  };
  // In order: a file is read on a worker once, then answered from the cache.
  std::vector<Case> cases = {
      {"file not yet read", MakeRequest("GET", "/a.txt"), false, 200},
      {"cached file", MakeRequest("GET", "/a.txt"), true, 200},
      {"cached file, HEAD", MakeRequest("HEAD", "/a.txt"), true, 200},
      {"cached file, not modified",
       MakeRequest("GET", "/a.txt", {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}}), true, 304},
      {"directory index not yet read", MakeRequest("GET", "/sub/"), false, 200},
      {"directory index cached", MakeRequest("GET", "/sub"), true, 200},
      {"unknown method", MakeRequest("BREW", "/a.txt"), true, 400},
      {"pre-flight", MakeRequest("OPTIONS", "/api/v1/places", {{"Access-Control-Request-Headers", "X-A"}}), true,
       204},
      {"no token", MakeRequest("GET", "/api/v1/places"), true, 403},
      {"bad token", MakeRequest("GET", "/api/v1/places", {{"Authorization", bearer + "x"}}), true, 403},
      {"token, no such route", MakeRequest("GET", "/api/v1/nothing", {{"Authorization", bearer}}), true, 404},
      {"token, wrong method", MakeRequest("PATCH", "/api/v1/places", {{"Authorization", bearer}}), true, 405},
      {"no file, no route", MakeRequest("GET", "/nowhere"), true, 404},
      {"handler", MakeRequest("GET", "/api/v1/places", {{"Authorization", bearer}, {"Timezone", "UTC"}}), false,
       200},
      {"handler error", MakeRequest("POST", "/api/v1/places", {{"Authorization", bearer}}), false, 422},
      {"handler panics", MakeRequest("GET", "/api/v1/panic", {{"Authorization", bearer}}), false, 500},
      {"login needs no token", MakeRequest("POST", "/api/v1/auth/login"), false, 200},
      {"docs", MakeRequest("GET", "/docs/index.html"), false, 200},
  };
  // TwoPhase has to come before OneWalk. With the order reversed, OneWalk would read "/a.txt" into
  // the cache and the first row, which expects a worker, would be answered inline. The rows depend
  // on each other in the same way: "/sub" is inline only because "/sub/" was read just before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Served two = TwoPhase(c.request);
    http::Response one = OneWalk(c.request);
    EXPECT_EQ(two.inline_answer, c.inline_answer);
    EXPECT_EQ(two.response.status, c.status);
    EXPECT_EQ(two.response.status, one.status);
    EXPECT_EQ(two.response.body, one.body);
    // The loop below indexes both lists with the same i, so a difference in length must end the
    // test here. Names and values are then compared position by position, which makes the order of
    // the headers part of the answer.
    ASSERT_EQ(two.response.headers.fields().size(), one.headers.fields().size());
    for (size_t i = 0; i < one.headers.fields().size(); ++i) {
      EXPECT_EQ(two.response.headers.fields()[i].name, one.headers.fields()[i].name);
      EXPECT_EQ(two.response.headers.fields()[i].value, one.headers.fields()[i].value);
    }
  }
}

// A file that appears is found by the next request, also on the I/O thread: absence is not cached.
TEST_F(InlineTest, AbsentFilesAreLookedForEachTime) {
  auto request = MakeRequest("GET", "/late.txt");
  EXPECT_EQ(TwoPhase(request).response.status, 404);
  std::ofstream(web_ / "late.txt") << "late";
  // The earlier 404 left nothing behind that hides the file. Its first read still needs a worker,
  // and only the request after that is answered inline.
  Served found = TwoPhase(request);
  EXPECT_FALSE(found.inline_answer);
  EXPECT_EQ(found.response.body, "late");
  EXPECT_TRUE(TwoPhase(request).inline_answer);
}

// The guard verifies a token once per request, although the request is finished on a worker.
TEST(InlineGuard, VerifiesTheTokenOnce) {
  JWTConfig config;
  config.signing_key = "guard-key";
  // Counts how often the guard asks for the time, which stands for the number of verifications.
  // The lambda refers to this variable, so it is declared before the router that ends up using the
  // configuration.
  int clock_reads = 0;
  config.now = [&] {
    ++clock_reads;
    return testing::UnixNow();
  };
  Router router;
  router.UseStep(GuardCovers, NewGuardStep(config));
  int handled = 0;
  router.Add("GET", "/api/v1/x", [&](http::Context& ctx) -> MaybeError {
    ++handled;
    EXPECT_NE(ctx.verified_token(), nullptr);
    return std::nullopt;
  });
  auto request = MakeRequest("GET", "/api/v1/x", {{"Authorization", "Bearer " + testing::ValidToken("guard-key")}});
  http::Response response;
  http::Context ctx(request, response);
  // The walk carries the position from Handle to Resume, and the context carries the verified
  // token, so both calls must be given the same two objects.
  Walk walk;
  walk.may_block = false;
  // No error here does not mean that the request was answered: with may_block false the router
  // stops before the handler, and only walk.deferral tells the caller to go on with Resume.
  EXPECT_FALSE(router.Handle(ctx, walk).has_value());
  EXPECT_EQ(walk.deferral, Deferral::kRoute);
  EXPECT_EQ(handled, 0);
  EXPECT_FALSE(router.Resume(ctx, walk).has_value());
  EXPECT_EQ(handled, 1);
  // Still one after Resume, so the second phase went on behind the guard instead of running it
  // again.
  EXPECT_EQ(clock_reads, 1);
}

}  // namespace
}  // namespace nookery::server
