// A NUL character in any text of a request: refused with 400 naming the field, nothing stored.
// Before, texts were handed to the database as C strings and silently cut at the NUL.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "tests/api/image_fixture.hpp"

namespace nookery::api::testing {
namespace {

namespace bj = boost::json;

// Sends texts with a NUL through JSON bodies and multipart forms, and checks that each is refused
// with a message naming the culprit and that the tables stay as they were. Both tests run a table
// of cases between two calls of Snapshot. The places, things and tags they need must be added
// before the first call, or their own rows would count as a difference.
class NulText : public ImageApiTest {
 protected:
  HttpReply Send(std::string_view method, const std::string& target, const std::string& body,
                 bool with_token = true) {
    return service().Json(method, target, body, with_token ? token_ : std::string_view{});
  }
  // Falls back to the whole body when there is no error text, so a failed comparison prints what
  // the service really sent.
  static std::string ErrorOf(const HttpReply& reply) {
    auto v = bj::parse(reply.body);
    return v.is_object() && v.as_object().contains("error") ? std::string(v.at("error").as_string()) : reply.body;
  }
  // Everything a refused request could have written.
  std::string Snapshot() const {
    // Ordered by id so that unchanged rows give the same text each time. The coalesce matters:
    // joining with a NULL parent_id gives NULL, which string_agg skips, so a top-level place would
    // drop out of the snapshot. Images are only counted.
    return Sql("SELECT (SELECT string_agg(id || ':' || title || ':' || coalesce(parent_id::text, '-'), ',' ORDER BY id) "
               "FROM place), (SELECT string_agg(id || ':' || title || ':' || description, ',' ORDER BY id) FROM thing), "
               "(SELECT string_agg(id || ':' || title || ':' || style, ',' ORDER BY id) FROM tag), "
               "(SELECT string_agg(username || ':' || password, ',' ORDER BY id) FROM \"user\"), "
               "(SELECT count(*) FROM place_image), (SELECT count(*) FROM thing_image)");
  }
};

TEST_F(NulText, EveryJsonTextFieldRefusesANul) {
  const int64_t place = AddPlace("Shelf");
  const int64_t thing = AddThing("Box", place);
  const int64_t tag = AddTag("Red");
  const std::string p = std::to_string(place), t = std::to_string(thing), g = std::to_string(tag);
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    std::string field;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/v1/places", R"({"title":"nul\u0000byte"})", "title"},
      {"PUT", "/api/v1/places/" + p, R"({"title":"\u0000"})", "title"},
      {"POST", "/api/v1/things", R"({"place_id":)" + p + R"(,"title":"Drill","description":"a\u0000b"})", "description"},
      {"PUT", "/api/v1/things/" + t, R"({"place_id":)" + p + R"(,"TITLE":"Dri\u0000ll"})", "title"},
      {"POST", "/api/v1/tags", R"({"title":"Blue","style":"x\u0000"})", "style"},
      {"PUT", "/api/v1/tags/" + g, R"({"title":"Re\u0000d","style":"red"})", "title"},
      {"POST", "/api/v1/users", R"({"username":"eve\u0000admin","password":"long enough secret"})", "username"},
      {"POST", "/api/v1/users", R"({"username":"eve","password":"x\u0000yz"})", "password"},
      {"PUT", "/api/v1/users", R"({"password":"new\u0000password"})", "password"},
      {"PUT", "/api/v1/things/notifications/" + t, R"({"notification_date":"2030-01-01T00:00:00Z\u0000"})",
       "notification_date"},
  };
  const std::string before = Snapshot();
  for (const auto& c : cases) {
    auto reply = Send(c.method, c.target, c.body);
    EXPECT_EQ(reply.status, 400) << c.method << " " << c.target << " " << c.body;
    EXPECT_EQ(ErrorOf(reply), "the field \"" + c.field + "\" must not contain a NUL character (\\u0000)") << c.body;
  }
  // Compared once after the loop, so a difference shows that something was written but not by
  // which case.
  EXPECT_EQ(Snapshot(), before);

  // A login with a NUL in the password is refused before any check, so "pw\u0000anything" can no
  // longer pass for "pw".
  service().CreateUser("cut", "pw");
  auto login = Send("POST", "/api/v1/auth/login", R"({"username":"cut","password":"pw\u0000anything"})", false);
  EXPECT_EQ(login.status, 400) << login.body;
  EXPECT_EQ(ErrorOf(login), "the field \"password\" must not contain a NUL character (\\u0000)");
  // Shows that the account and its password work, so the refusal above was due to the NUL alone.
  EXPECT_EQ(Send("POST", "/api/v1/auth/login", R"({"username":"cut","password":"pw"})", false).status, 200);
}

TEST_F(NulText, MultipartFieldsAndFileNamesRefuseANul) {
  const int64_t place = AddPlace("Shelf");
  // Built by count, because the literal "\0" would convert to an empty string. Forms carry the
  // byte itself, not an escape.
  const std::string nul(1, '\0');
  struct Case {
    MultipartBody form;
    std::string error;
  };
  // The NUL stands at the end of one value, at the start of another and inside a file name. In the
  // last case the first file is fine, yet it must not be kept either.
  const std::vector<Case> cases = {
      {BuildMultipart({{"place_id", std::to_string(place) + nul}}, {{"files", "a.jpg", "A"}}),
       "the field \"place_id\" must not contain a NUL character"},
      {BuildMultipart({{"thing_id", nul + "5"}, {"place_id", std::to_string(place)}}, {{"files", "a.jpg", "A"}}),
       "the field \"thing_id\" must not contain a NUL character"},
      {BuildMultipart({{"place_id", std::to_string(place)}}, {{"files", "a.jpg", "A"}, {"files", "b" + nul + ".jpg", "B"}}),
       "a file name must not contain a NUL character"},
  };
  const std::string before = Snapshot();
  for (const auto& c : cases) {
    auto reply = Upload(c.form);
    EXPECT_EQ(reply.status, 400) << c.error;
    EXPECT_EQ(ErrorOf(reply), c.error);
  }
  EXPECT_EQ(Snapshot(), before);
  // Unchanged tables are not enough: a.jpg is acceptable in every case and could have reached the
  // disk before the refusal.
  EXPECT_EQ(FilesOnDisk(), 0u);
}

}  // namespace
}  // namespace nookery::api::testing
