/*
 * Drives the application's error handling from both ends: errors returned by a route, exceptions
 * thrown in one, and errors handed in directly through ServeError. For each it checks the answer,
 * the line on standard error and the mail given to the recording mailer. The fixture's Start
 * builds the application around the current container, and Call sends one request and waits for
 * the background alerts, so log and mails can be compared as soon as it returns. A test that needs
 * its own container or mail settings puts them in place before Start.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "internal/app/app.hpp"
#include "internal/server/server.hpp"
#include "tests/server/fake_container.hpp"
#include "tests/server/test_token.hpp"

namespace nookery::server {
namespace {

using testing::FakeContainer;
using testing::MakeRequest;

// Every route answers with the error the test put into `next_error`, or throws.
class ErrorAnswers : public ::testing::Test {
 protected:
  void Start() {
    app::Options options;
    options.static_files.root = "/nonexistent-web-dir-for-tests";
    options.routes = [this](Group& g, const auto&) {
      g.Get("/v1/fail", [this](http::Context& ctx) -> MaybeError {
        // Set before the error is returned, so the tests can see that the error answer keeps
        // headers the route has already added.
        ctx.response().headers.Set("X-Before", "kept");
        // Read when the request runs, not when the route is registered, so a test may set
        // next_error_ after Start.
        return next_error_;
      });
      g.Get("/v1/throw/:kind", [](http::Context& ctx) -> MaybeError {
        // The three kinds cover a standard exception, an Error thrown as a value, and a type that
        // carries no text at all.
        if (ctx.Param("kind") == "runtime") throw std::runtime_error("boom <b>");
        if (ctx.Param("kind") == "error") throw Error("thrown value");
        throw 42;
      });
      g.Get("/v1/ok", [](http::Context& ctx) -> MaybeError {
        ctx.Json(200, R"({"ok":true})");
        return std::nullopt;
      });
    };
    app_ = app::Init(container_, std::move(options));
  }

  // The response, and what went to standard error meanwhile.
  std::pair<http::Response, std::string> Call(const std::string& path) {
    // The valid token takes the request past the guard to the route; without it every case would
    // end in a 403.
    auto req = MakeRequest("GET", path,
                           {{"Authorization", "Bearer " + testing::ValidToken(container_->env.jwt_key)},
                            {"Origin", "https://a.com"}});
    http::Response res;
    ::testing::internal::CaptureStderr();
    app_->Serve(req, res);
    // Alert mails go out in the background; what they log belongs to this call.
    EXPECT_TRUE(app_->Alerts().WaitIdle());
    return {res, ::testing::internal::GetCapturedStderr()};
  }

  std::shared_ptr<FakeContainer> container_ = std::make_shared<FakeContainer>();
  std::unique_ptr<Application> app_;
  MaybeError next_error_;
};

// The message of one log line "yyyy/mm/dd hh:mm:ss message\n", or nothing for any other text.
std::optional<std::string> LoggedMessage(const std::string& text) {
  // A d stands for one digit and any other character for itself. The pattern is 20 characters
  // long, which is also the offset at which a message starts in the log.
  constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  // Asks for the stamp and the closing newline at least, which also keeps text[i] in range in the
  // loop below. An empty message still passes.
  if (text.size() < kShape.size() + 1 || text.back() != '\n') return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    // At a d position anything but a digit fails; elsewhere the character has to equal the
    // pattern's.
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  std::string message = text.substr(kShape.size(), text.size() - kShape.size() - 1);
  // A second newline means more than one line was logged, so the comparison in the test fails
  // instead of looking at the first line only.
  if (message.find('\n') != std::string::npos) return std::nullopt;
  return message;
}

TEST_F(ErrorAnswers, LogEvery500AndMailItWithAddress) {
  struct Case {
    std::string name;
    std::string errors_email;
    Error error;
    int status;
    std::string body;
    bool logged;
    bool mailed;
  };
  // Only status 500 with a message is logged, and it is mailed only if an address is set as well.
  // A 500 without text answers {} and leaves no trace, and a 502 counts as an ordinary refusal. In
  // the last case the body escapes <, >, & and U+2028, while log and mail carry the message as it
  // was.
  const Case cases[] = {
      {"storage failure", "ops@example.com", Error("connection refused"), 500, R"({"error":"connection refused"})",
       true, true},
      {"storage failure, no address", "", Error("connection refused"), 500, R"({"error":"connection refused"})",
       true, false},
      {"HttpError 500", "ops@example.com", HttpError(500, "disk full"), 500, R"({"error":"disk full"})", true, true},
      {"500 without message", "ops@example.com", HttpError(500, ""), 500, "{}", false, false},
      {"plain error without message", "ops@example.com", Error(""), 500, "{}", false, false},
      {"not found", "ops@example.com", HttpError(404, ""), 404, "{}", false, false},
      {"bad request", "ops@example.com", HttpError(400, "bad input"), 400, R"({"error":"bad input"})", false, false},
      {"ready JSON body", "ops@example.com", Error::HttpJson(400, R"([{"Field":"R.Title"}])"), 400,
       R"([{"Field":"R.Title"}])", false, false},
      {"502 is no 500", "ops@example.com", HttpError(502, "upstream"), 502, R"({"error":"upstream"})", false, false},
      {"escaped", "ops@example.com", Error("<a>&\xe2\x80\xa8"), 500,
       R"({"error":"\u003ca\u003e\u0026\u2028"})", true, true},
  };
  for (const auto& c : cases) {
    // A new container for each case empties the mailer's record. It has to come before Start,
    // which hands the container to the application.
    container_ = std::make_shared<FakeContainer>();
    container_->env.errors_email = c.errors_email;
    Start();
    next_error_ = c.error;
    auto [res, err] = Call("/api/v1/fail");
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.body, c.body) << c.name;
    EXPECT_EQ(res.headers.Get("Content-Type"), "application/json") << c.name;
    EXPECT_EQ(res.headers.Get("X-Before"), "kept") << c.name;
    EXPECT_EQ(res.headers.Get("Access-Control-Allow-Origin"), "*") << c.name;
    if (c.logged) {
      // LoggedMessage gives nothing for text of the wrong shape, and nothing never equals a
      // message, so this checks the stamp and the single line too.
      EXPECT_EQ(LoggedMessage(err), c.error.message()) << c.name << ": " << err;
    } else {
      EXPECT_EQ(err, "") << c.name;
    }
    if (c.mailed) {
      ASSERT_EQ(container_->mailer.sent.size(), 1u) << c.name;
      EXPECT_EQ(container_->mailer.sent[0].to, c.errors_email);
      EXPECT_EQ(container_->mailer.sent[0].subject, "AUTO - Nookery error");
      EXPECT_EQ(container_->mailer.sent[0].body, c.error.message());
    } else {
      EXPECT_TRUE(container_->mailer.sent.empty()) << c.name;
    }
  }
}

TEST_F(ErrorAnswers, RequestTextInA500CannotForgeALogLine) {
  Start();
  next_error_ = Error("bad row \"x\r\n2026/12/21 10:00:00 forged\"");
  auto [res, err] = Call("/api/v1/fail");
  EXPECT_EQ(res.status, 500);
  // The CR and LF come out as the visible characters \r and \n, so the text stays on one line and
  // the date inside it cannot pass for a new entry.
  EXPECT_EQ(LoggedMessage(err), "bad row \"x\\r\\n2026/12/21 10:00:00 forged\"") << err;
}

TEST_F(ErrorAnswers, FailedMailStillAnswers) {
  container_->env.errors_email = "ops@example.com";
  container_->mailer.fail_with = "535 authentication failed";
  Start();
  next_error_ = Error("db gone");
  auto [res, err] = Call("/api/v1/fail");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, R"({"error":"db gone"})");
  // The error's line, then the failed delivery's.
  EXPECT_EQ(err.find("db gone\n"), 20u) << err;
  EXPECT_NE(err.find(" error alert mail not sent: 535 authentication failed\n"), std::string::npos) << err;
  // The mailer records a message before it fails, so one entry means one attempt: the failed mail
  // is not tried again.
  EXPECT_EQ(container_->mailer.sent.size(), 1u);
}

TEST_F(ErrorAnswers, PanicBecomes500AndServingGoesOn) {
  container_->env.errors_email = "ops@example.com";
  Start();
  struct Case {
    std::string path, body;
  };
  // An exception's own text reaches the client, escaped as for returned errors. The thrown 42 has
  // no text and gets a fixed one.
  const Case cases[] = {
      {"/api/v1/throw/runtime", R"({"error":"boom \u003cb\u003e"})"},
      {"/api/v1/throw/error", R"({"error":"thrown value"})"},
      {"/api/v1/throw/other", R"({"error":"unknown panic"})"},
  };
  for (const auto& c : cases) {
    auto [res, err] = Call(c.path);
    EXPECT_EQ(res.status, 500) << c.path;
    EXPECT_EQ(res.body, c.body) << c.path;
    EXPECT_EQ(res.headers.Get("Access-Control-Allow-Origin"), "*") << c.path;
    EXPECT_TRUE(LoggedMessage(err)) << err;
    // A second request to the same application shows that the exception did not stop it from
    // serving.
    auto [next, next_err] = Call("/api/v1/ok");
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, R"({"ok":true})");
  }
  // One mail for each throw and none for the /ok calls in between. Call has already waited for the
  // sender, so the record is complete here.
  EXPECT_EQ(container_->mailer.sent.size(), 3u);
}

TEST_F(ErrorAnswers, TransportRefusalsGoThroughTheHandler) {
  container_->env.errors_email = "ops@example.com";
  Start();
  struct Case {
    Error error;
    int status;
    std::string body;
  };
  // An HttpError built from a status alone takes that status's standard text, unlike one given an
  // empty message, which answers {} in the cases further up.
  const Case cases[] = {
      {HttpError(413), 413, R"({"error":"Request Entity Too Large"})"},
      {HttpError(431), 431, R"({"error":"Request Header Fields Too Large"})"},
      {HttpError(400, "bad method"), 400, R"({"error":"bad method"})"},
  };
  for (const auto& c : cases) {
    http::Response res;
    // No request goes in, as the transport can refuse one before it has been read in full. The
    // answer still has to be the same kind of JSON.
    app_->ServeError(c.error, res);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body, c.body);
    EXPECT_EQ(res.headers.Get("Content-Type"), "application/json");
  }
  EXPECT_TRUE(container_->mailer.sent.empty());
}

}  // namespace
}  // namespace nookery::server
