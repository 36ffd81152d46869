// Thing endpoints over HTTP against the real service and database: the thing and place_thing
// rows, writes only of what changed, search texts, and the things of a subtree with their tags.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "tests/harness/service_harness.hpp"

namespace nookery {
namespace {

namespace bj = boost::json;
using testing::HttpReply;
using testing::ServiceHarness;

// Runs the thing endpoints against a live service and, where stored rows matter, reads the tables
// through psql as well. The fixture signs in and builds its places over HTTP: Room inside Flat,
// Box inside Room, and Garage apart from them. Tests then add things and send requests; Row gives
// a thing's texts and place, and Stamp gives updated_at, which shows whether a row was written.
// Trim strips the line break that ends psql's output, so that these texts can be compared
// directly.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

class ThingApi : public ::testing::Test {
 protected:
  // The token must come first, since AddPlace sends it, and a parent must exist before its child
  // can name it by id.
  void SetUp() override {
    token_ = h_.CreateUser("keeper", "pw-" + std::to_string(::getpid()));
    flat_ = AddPlace("Flat", std::nullopt);
    room_ = AddPlace("Room", flat_);
    box_ = AddPlace("Box", room_);
    garage_ = AddPlace("Garage", std::nullopt);
  }

  HttpReply Send(std::string_view method, std::string_view target, std::string_view body = {}) {
    return h_.Json(method, target, body, token_);
  }
  HttpReply Get(std::string_view target, const testing::HeaderList& headers = {}) {
    return h_.Get(target, token_, headers);
  }
  // A place without a parent leaves the parent_id key out; otherwise the body reads like
  // {"title":"Room","parent_id":1}, with the last brace added in the call.
  int64_t AddPlace(const std::string& title, std::optional<int64_t> parent) {
    std::string body = R"({"title":")" + title + "\"";
    if (parent) body += R"(,"parent_id":)" + std::to_string(*parent);
    auto r = Send("POST", "/api/v1/places", body + "}");
    EXPECT_EQ(r.status, 200) << r.body;
    return bj::parse(r.body).at("id").as_int64();
  }
  int64_t AddThing(int64_t place, const std::string& title, const std::string& description = "") {
    auto r = Send("POST", "/api/v1/things",
                  R"({"place_id":)" + std::to_string(place) + R"(,"title":")" + title + R"(","description":")" +
                      description + "\"}");
    EXPECT_EQ(r.status, 200) << r.body;
    return bj::parse(r.body).at("id").as_int64();
  }
  // The inner join needs both rows: a thing without a place link gives an empty text. The columns
  // are parted by bars, so a Drill in place 2 with no description reads Drill||2.
  std::string Row(int64_t thing) {
    return Trim(h_.Psql("SELECT t.title, t.description, pt.place_id FROM thing t JOIN place_thing pt ON "
                        "pt.thing_id = t.id WHERE t.id = " +
                        std::to_string(thing)));
  }
  // The key differs by table: id for thing, thing_id for place_thing. The text is in the
  // database's own format, so compare it with another Stamp and not with a date from an answer.
  std::string Stamp(const std::string& table, const std::string& key, int64_t id) {
    return Trim(h_.Psql("SELECT updated_at FROM " + table + " WHERE " + key + " = " + std::to_string(id)));
  }

  ServiceHarness h_;
  std::string token_;
  int64_t flat_ = 0, room_ = 0, box_ = 0, garage_ = 0;
};

TEST_F(ThingApi, AddStoresThingAndLinkTogether) {
  auto r = Send("POST", "/api/v1/things", R"({"place_id":)" + std::to_string(room_) + R"(,"title":"Drill"})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto thing = bj::parse(r.body).as_object();
  EXPECT_EQ(thing.at("place_id").as_int64(), room_);
  EXPECT_EQ(thing.at("description").as_string(), "");
  const int64_t id = thing.at("id").as_int64();
  EXPECT_EQ(Row(id), "Drill||" + std::to_string(room_));

  r = Get("/api/v1/things/" + std::to_string(id));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(bj::parse(r.body).at("title").as_string(), "Drill");

  // A link that cannot be stored takes the thing row with it.
  r = Send("POST", "/api/v1/things", R"({"place_id":987654,"title":"Lost"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"The place 987654 does not exist."})");
  EXPECT_EQ(Trim(h_.Psql("SELECT count(*) FROM thing")), "1");
  EXPECT_EQ(Trim(h_.Psql("SELECT count(*) FROM place_thing")), "1");
}

TEST_F(ThingApi, ValidationAndMissingThings) {
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    int status;
    std::string answer;
  };
  // A place_id of 0 counts as absent, so the first case reports two fields. An empty answer here
  // means that the body is not compared. Ids too large for 64 bits give 404 even on the place
  // list, while an unknown id that fits gives an empty list there.
  const std::vector<Case> cases = {
      {"POST", "/api/v1/things", R"({"place_id":0})", 400,
       R"([{"field":"AddThingRequest.PlaceID","tag":"required","value":""},)"
       R"({"field":"AddThingRequest.Title","tag":"required","value":""}])"},
      {"POST", "/api/v1/things", R"({"place_id":1,"title":""})", 400,
       R"([{"field":"AddThingRequest.Title","tag":"required","value":""}])"},
      {"POST", "/api/v1/things", "{", 400, ""},
      {"PUT", "/api/v1/things/1", R"({"title":"x"})", 400,
       R"([{"field":"UpdateThingRequest.PlaceID","tag":"required","value":""}])"},
      {"PUT", "/api/v1/things/424242", R"({"place_id":1,"title":"x"})", 400,
       R"({"error":"sql: no rows in result set"})"},
      {"GET", "/api/v1/things/424242", "", 404, "{}"},
      {"GET", "/api/v1/things/9223372036854775808", "", 404, ""},  // one past the largest id
      {"GET", "/api/v1/things/place/99999999999999999999", "", 404, ""},
      {"GET", "/api/v1/things/place/424242", "", 200, R"({"things":[]})"},
  };
  for (const auto& c : cases) {
    // method is a const char*, so one side is wrapped in a string; two bare pointers would compare
    // addresses.
    auto r = c.method == std::string("GET") ? Get(c.target) : Send(c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.body << " -> " << r.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer) << c.target << " " << c.body;
    }
  }
  EXPECT_EQ(Trim(h_.Psql("SELECT count(*) FROM thing")), "0");
}

TEST_F(ThingApi, UpdateWritesOnlyWhatChanged) {
  const int64_t id = AddThing(room_, "Drill", "cordless");
  // Sets both stamps to a known past time, so a later write shows up as a difference. The old
  // stamps must be read after this step.
  h_.Psql("UPDATE thing SET updated_at = '2020-01-01 00:00:00+00'; "
          "UPDATE place_thing SET updated_at = '2020-01-01 00:00:00+00'");
  const std::string path = "/api/v1/things/" + std::to_string(id);
  const std::string old_thing = Stamp("thing", "id", id);
  const std::string old_link = Stamp("place_thing", "thing_id", id);

  // Same texts and place: nothing is written.
  auto r = Send("PUT", path, R"({"place_id":)" + std::to_string(room_) + R"(,"title":"Drill","description":"cordless"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(bj::parse(r.body).at("updated_at").as_string(), "2020-01-01 00:00:00");
  EXPECT_EQ(Stamp("thing", "id", id), old_thing);
  EXPECT_EQ(Stamp("place_thing", "thing_id", id), old_link);

  // Moving only writes the link.
  r = Send("PUT", path, R"({"place_id":)" + std::to_string(garage_) + R"(,"title":"Drill","description":"cordless"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(bj::parse(r.body).at("place_id").as_int64(), garage_);
  EXPECT_EQ(Row(id), "Drill|cordless|" + std::to_string(garage_));
  EXPECT_EQ(Stamp("thing", "id", id), old_thing);

  // A new title writes the thing; an absent description becomes empty.
  r = Send("PUT", path, R"({"place_id":)" + std::to_string(garage_) + R"(,"title":"Hammer drill"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Row(id), "Hammer drill||" + std::to_string(garage_));
  EXPECT_NE(Stamp("thing", "id", id), old_thing);

  // Moving to a place that does not exist fails inside the transaction and changes nothing.
  r = Send("PUT", path, R"({"place_id":555555,"title":"Renamed"})");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"The place 555555 does not exist."})");
  // The request also carried a new title, so finding "Hammer drill" here shows that no text change
  // outlived the failed move.
  EXPECT_EQ(Row(id), "Hammer drill||" + std::to_string(garage_));
}

TEST_F(ThingApi, SearchTexts) {
  AddThing(room_, "Red drill", "tools");
  AddThing(box_, "Ёлка", "новогодняя ель");
  AddThing(box_, "a b c d", "");
  struct Case {
    const char* value;
    int status;
    std::vector<std::string> titles;
  };
  // Values stand percent-encoded as they go into the path, and a plus reads as a space. Three
  // letters are enough, as in DRI, but two are not, and outer spaces do not help: +dr+ is refused
  // although it is four characters long. Case is ignored, and a match may lie in the title or the
  // description. A valid text that matches nothing gives 200 with an empty list.
  const Case cases[] = {
      {"drill", 200, {"Red drill"}},
      {"DRI", 200, {"Red drill"}},
      {"TOOLS", 200, {"Red drill"}},
      {"%D0%BD%D0%BE%D0%B2", 200, {"Ёлка"}},  // "нов": six bytes, three letters
      {"%D0%95%D0%9B%D0%AC", 200, {"Ёлка"}},  // "ЕЛЬ" in capitals finds "ель"
      {"a+b+c", 200, {"a b c d"}},
      {"xyz", 200, {}},
      {"dr", 400, {}},
      {"+dr+", 400, {}},
      {"%20dr%20", 400, {}},
      {"dr-ill", 400, {}},
      {"dri_l", 400, {}},
      {"dri%ll", 400, {}},       // a percent that is no escape: the text is empty
      {"dri%2", 400, {}},
      {"%D0%81%D0%BB%D0%BA", 400, {}},  // Ё is outside А..я
      {"%FF%FEabc", 400, {}},           // not UTF-8
      {"drill%0A", 400, {}},
  };
  for (const auto& c : cases) {
    auto r = Get(std::string("/api/v1/things/search/") + c.value);
    EXPECT_EQ(r.status, c.status) << c.value << " -> " << r.body;
    if (c.status == 400) {
      EXPECT_EQ(r.body, "{}") << c.value;
      continue;
    }
    std::vector<std::string> titles;
    // Held in a variable because the loop refers into it; before C++23 a temporary there would be
    // destroyed ahead of the first pass.
    const bj::value parsed = bj::parse(r.body);
    for (const auto& t : parsed.at("things").as_array()) titles.emplace_back(t.at("title").as_string());
    EXPECT_EQ(titles, c.titles) << c.value;
  }
}

TEST_F(ThingApi, ThingsOfASubtreeWithTheirTags) {
  const int64_t drill = AddThing(room_, "Drill");
  const int64_t screws = AddThing(box_, "Screws");
  const int64_t car = AddThing(garage_, "Car");
  h_.Psql("INSERT INTO tag (title, style) VALUES ('zip', 'z'), ('Box', 'b'), ('other', 'o')");
  // Tags are picked by title because their ids are not known here. Drill gets none, which the null
  // check below needs, and Car's tag must stay out of the answer along with Car.
  h_.Psql("INSERT INTO thing_tag (thing_id, tag_id) SELECT " + std::to_string(screws) +
          ", id FROM tag WHERE title IN ('zip', 'Box'); INSERT INTO thing_tag (thing_id, tag_id) SELECT " +
          std::to_string(car) + ", id FROM tag WHERE title = 'other'");
  // Fixed dates make the order and the converted times predictable. In New York noon UTC is 08:00
  // in July and 07:00 in January, so both the summer and the winter offset are covered.
  h_.Psql("UPDATE thing SET updated_at = '2023-07-01 12:00:00+00' WHERE id = " + std::to_string(drill) +
          "; UPDATE thing SET updated_at = '2023-07-02 12:00:00+00' WHERE id = " + std::to_string(screws) +
          "; UPDATE tag SET created_at = '2023-01-15 12:00:00+00'");

  // Flat holds no thing of its own; both results come from below it, one level down in Room and
  // two in Box.
  auto r = Get("/api/v1/things/place/" + std::to_string(flat_), {{"Timezone", "America/New_York"}});
  ASSERT_EQ(r.status, 200) << r.body;
  auto things = bj::parse(r.body).at("things").as_array();
  ASSERT_EQ(things.size(), 2u);  // the room's and the box's, not the garage's
  EXPECT_EQ(things[0].at("id").as_int64(), screws);  // latest change first
  EXPECT_EQ(things[0].at("updated_at").as_string(), "2023-07-02 08:00:00");
  auto tags = things[0].at("tags").as_array();
  ASSERT_EQ(tags.size(), 2u);
  // Tags come sorted by title, not in the order of insertion, which was zip before Box.
  EXPECT_EQ(tags[0].at("title").as_string(), "Box");
  EXPECT_EQ(tags[1].at("title").as_string(), "zip");
  EXPECT_EQ(tags[0].at("created_at").as_string(), "2023-01-15 07:00:00");
  EXPECT_EQ(things[1].at("id").as_int64(), drill);
  // A thing without tags answers null, unlike an empty things list, which is written as [].
  EXPECT_TRUE(things[1].at("tags").is_null());
  // Keys in their order, tags last.
  EXPECT_NE(r.body.find(R"("description":"","created_at":)"), std::string::npos);
  EXPECT_NE(r.body.find(R"(,"tags":null})"), std::string::npos);
}

}  // namespace
}  // namespace nookery
