/*
 * Checks the shared handler helpers without a server: requests and responses are built in memory,
 * joined in a context and passed straight to the helpers. Reading helpers give back either a value
 * or an error carrying the status and text, and leave the response alone; only the success helper
 * writes to it. NoteRequest is the sample record for the body cases.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "internal/api/v1/common/kit.hpp"
#include "internal/dto/errors.hpp"

namespace nookery::api::v1::common {
namespace {

// Error texts are put together from this description. A wrong type is reported under the JSON
// name, as NoteRequest.count, and a broken rule under the second name, as NoteRequest.Title.
struct NoteRequest {
  std::string title;
  int64_t count = 0;

  static constexpr std::string_view kName = "NoteRequest";
  static constexpr auto Fields() {
    using F = json::Field<NoteRequest>;
    return std::array{
        F{"title", "Title", &NoteRequest::title, json::Rule::kRequired},
        F{"count", "Count", &NoteRequest::count, json::Rule::kRequired},
    };
  }
};

http::Request JsonRequest(std::string body, std::string content_type = "application/json") {
  http::Request r;
  r.method = "POST";
  r.headers.Set("Content-Type", content_type);
  r.body = std::move(body);
  return r;
}

TEST(HandlerKit, ReadBodyGivesTheRecordOrThe400ToReturn) {
  struct Case {
    std::string name, content_type, body;
    std::string message;  // empty: the body is read
    bool json_body;
  };
  // The text/plain case has a perfectly readable body, so the content type alone refuses it, and
  // the status is 400 despite the wording. In the last case count is present but 0, which the
  // required rule treats as missing, so both fields are reported.
  const Case cases[] = {
      {"valid", "application/json", R"({"title":"Shelf","count":2})", "", false},
      {"not JSON", "text/plain", R"({"title":"Shelf","count":2})", "Unprocessable Entity", false},
      {"cut short", "application/json", R"({"title":)", "unexpected end of JSON input", false},
      {"wrong type", "application/json", R"({"title":"a","count":"2"})",
       "json: cannot unmarshal string into struct field NoteRequest.count of type int64", false},
      {"rules broken", "application/json", R"({"count":0})",
       R"([{"field":"NoteRequest.Title","tag":"required","value":""},)"
       R"({"field":"NoteRequest.Count","tag":"required","value":""}])",
       true},
  };
  for (const auto& c : cases) {
    http::Request req = JsonRequest(c.body, c.content_type);
    http::Response res;
    http::Context ctx(req, res);
    auto body = ReadBody<NoteRequest>(ctx);
    if (c.name == "valid") {
      ASSERT_TRUE(body) << body.error().message();
      EXPECT_EQ(body->title, "Shelf");
      EXPECT_EQ(body->count, 2);
      continue;
    }
    ASSERT_FALSE(body) << c.name;
    EXPECT_EQ(body.error().http_status(), 400) << c.name;
    // True only for broken rules, where the message is itself a JSON array and not plain text.
    EXPECT_EQ(body.error().is_json_body(), c.json_body) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(body.error().message(), c.message) << c.name;
    }
    // The handler itself writes nothing; the error handler answers.
    EXPECT_EQ(res.body, "") << c.name;
  }
}

TEST(HandlerKit, PathIdAndTheFailureAnswers) {
  struct Case {
    std::string value;
    int64_t id;
    std::string message;  // empty: read
  };
  const Case cases[] = {
      {"42", 42, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"x1", 0, R"(failed to convert: strconv.ParseInt: parsing "x1": invalid syntax)"},
      {"9223372036854775808", 0, R"(failed to convert: strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
  };
  for (const auto& c : cases) {
    http::Request req;
    http::Response res;
    http::Context ctx(req, res);
    // No router runs here, so the path parameter is set by hand under the name that PathId is
    // asked for.
    ctx.SetParams({{"placeId", c.value}});
    auto id = PathId(ctx, "placeId");
    if (c.message.empty()) {
      ASSERT_TRUE(id) << c.value;
      // Negative ids are read too, down to INT64_MIN; PathId checks the form and range of the
      // number, not its sign.
      EXPECT_EQ(*id, c.id);
    } else {
      ASSERT_FALSE(id) << c.value;
      EXPECT_EQ(id.error().http_status(), 400);
      EXPECT_EQ(id.error().message(), c.message);
    }
  }

  // A lookup that found nothing is 404 {}; anything else, and every Failed, 500 with its text.
  EXPECT_EQ(NotFound(Error::NoRows()).http_status(), 404);
  EXPECT_EQ(NotFound(Error::NoRows()).message(), "");
  const Error broken = Error::Database("57P01", "terminating connection");
  // For an error other than no rows, NotFound must act just like Failed, so a lost connection is
  // not reported as a missing record.
  for (const Error& e : {NotFound(broken), Failed(broken)}) {
    EXPECT_EQ(e.http_status(), 500);
    EXPECT_EQ(e.message(), "terminating connection");
  }
  // The no-rows error that NotFound turns into an empty text keeps its message when it goes
  // through Failed.
  EXPECT_EQ(Failed(Error::NoRows()).message(), std::string(kNoRowsMessage));

  http::Request req;
  http::Response res;
  http::Context ctx(req, res);
  // nullopt means there is no error to pass on; the answer itself has been written to res through
  // the context.
  EXPECT_EQ(Ok(ctx, dto::EmptyResponse{}), std::nullopt);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{}");
}

}  // namespace
}  // namespace nookery::api::v1::common
