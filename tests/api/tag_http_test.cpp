// Tag endpoints over HTTP: answers, and the rows they leave in tag and thing_tag.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api/tag_support.hpp"

namespace nookery::testing {
namespace {

// Drives the tag endpoints as a client would, then reads the database, so a test can check both
// the answer and the rows left behind. AddTag creates a tag through the endpoint, while places and
// things come from seed_, which writes them without HTTP; the returned ids are pasted into later
// paths and queries. LinkCount and the Sql helpers show what a call did to the tables. Queries
// without a WHERE rely on a test starting with empty tables, so sharing one database between tests
// would break them.
class TagApi : public InventoryApiTest {
 protected:
  // Title and style are pasted into the JSON unescaped, so pass texts without quotes or
  // backslashes. EXPECT is used because ASSERT needs a function returning void; after a refusal
  // the missing id makes at() throw, which still ends the test.
  int64_t AddTag(const std::string& title, const std::string& style) {
    auto reply = Call("POST", "/api/v1/tags", R"({"title":")" + title + R"(","style":")" + style + R"("})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return Parse(reply).at("id").as_int64();
  }
  int64_t LinkCount(const std::string& where = "true") const {
    return SqlInt("SELECT count(*) FROM thing_tag WHERE " + where);
  }
  static std::vector<std::string> Titles(const boost::json::value& body) {
    std::vector<std::string> out;
    for (const auto& t : body.at("tags").as_array()) out.emplace_back(t.at("title").as_string());
    return out;
  }
};

TEST_F(TagApi, AddAnswersTheStoredTagInTheCallersZone) {
  auto reply = Call("POST", "/api/v1/tags", R"({"title":"Fragile <glass> & co","style":"color:red"})", {{"Timezone", "Europe/Moscow"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.Header("Content-Type"), "application/json");
  auto body = Parse(reply);
  int64_t id = body.at("id").as_int64();
  EXPECT_EQ(Sql("SELECT title || '|' || style FROM tag WHERE id = " + std::to_string(id)),
            "Fragile <glass> & co|color:red");

  // No WHERE is needed because the tag just added is the sole row. The one text serves for both
  // dates, as a new tag must show the same second in created_at and updated_at.
  std::string moscow = Sql("SELECT to_char(created_at AT TIME ZONE 'Europe/Moscow', 'YYYY-MM-DD HH24:MI:SS') FROM tag");
  std::string expected = "{\"id\":" + std::to_string(id) +
                         R"(,"title":"Fragile \u003cglass\u003e \u0026 co","style":"color:red","created_at":")" +
                         moscow + R"(","updated_at":")" + moscow + "\"}";
  EXPECT_EQ(reply.body, expected);

  // Without the header the dates read as the repository gave them (UTC).
  std::string utc = Sql("SELECT to_char(created_at AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS') FROM tag");
  auto plain = Parse(Get("/api/v1/tags/" + std::to_string(id)));
  EXPECT_EQ(plain.at("created_at").as_string(), utc);
  // Were both texts equal, an ignored Timezone header would go unnoticed. Moscow runs three hours
  // ahead, so 12:00:00 UTC reads 15:00:00 there.
  EXPECT_NE(utc, moscow);
}

TEST_F(TagApi, BadBodiesAreRefusedAndWriteNothing) {
  struct Case {
    const char* name;
    std::string method;
    std::string body;
    HeaderList headers;
    std::string answer;
  };
  const std::string kBoth =
      R"([{"field":"AddTagRequest.Title","tag":"required","value":""},{"field":"AddTagRequest.Style","tag":"required","value":""}])";
  // The "no title" case sends STYLE in capitals and expects a complaint about the title alone, so
  // keys must match whatever their case.
  std::vector<Case> cases = {
      {"no keys", "POST", "{}", {}, kBoth},
      {"empty texts", "POST", R"({"title":"","style":""})", {}, kBoth},
      {"no style", "POST", R"({"title":"Box"})", {},
       R"([{"field":"AddTagRequest.Style","tag":"required","value":""}])"},
      {"no title", "POST", R"({"STYLE":"x"})", {},
       R"([{"field":"AddTagRequest.Title","tag":"required","value":""}])"},
      {"empty body", "POST", "", {}, R"({"error":"unexpected end of JSON input"})"},
      {"title not a text", "POST", R"({"title":5,"style":"x"})", {},
       R"({"error":"json: cannot unmarshal number into struct field AddTagRequest.title of type string"})"},
      {"update without style", "PUT", R"({"title":"Box"})", {},
       R"([{"field":"UpdateTagRequest.Style","tag":"required","value":""}])"},
  };
  int64_t existing = AddTag("Keep", "k");
  for (const auto& c : cases) {
    std::string target = c.method == "POST" ? "/api/v1/tags" : "/api/v1/tags/" + std::to_string(existing);
    auto reply = Call(c.method, target, c.body, c.headers);
    EXPECT_EQ(reply.status, 400) << c.name;
    // For a wrong type the phrase is enough and the rest of the message may differ; the other
    // answers must match byte for byte.
    if (c.answer.find("cannot unmarshal") != std::string::npos) {
      EXPECT_NE(reply.body.find("cannot unmarshal"), std::string::npos) << c.name << ": " << reply.body;
    } else {
      EXPECT_EQ(reply.body, c.answer) << c.name;
    }
  }
  // Bypasses Call to set the content type by hand, which means the token header has to be added
  // here too. The JSON itself is valid, so text/plain is what gets it refused.
  auto plain_text = service_.Request("POST", "/api/v1/tags", R"({"title":"a","style":"b"})",
                                     {{"Authorization", "Bearer " + token_}, {"Content-Type", "text/plain"}});
  EXPECT_EQ(plain_text.status, 400);
  EXPECT_EQ(plain_text.body, R"({"error":"Unprocessable Entity"})");
  EXPECT_EQ(Sql("SELECT string_agg(title || '/' || style, ',') FROM tag"), "Keep/k");
}

TEST_F(TagApi, ListsAreSortedByTitleBytes) {
  // Has to run before the first AddTag; it fixes that an empty list is written as [] and not as
  // null.
  EXPECT_EQ(Get("/api/v1/tags").body, R"({"tags":[]})");
  // Added out of order so that insertion order cannot pass for sorting. By UTF-8 bytes, 1 (0x31)
  // comes before B (0x42), a (0x61), b (0x62) and Я (starting with 0xD0), and "1" precedes "10" as
  // its prefix. A language-aware collation would typically put a before B.
  for (std::string t : {"b", "Я", "B", "a", "10", "1"}) AddTag(t, "s");
  auto all = Get("/api/v1/tags");
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(Titles(Parse(all)), (std::vector<std::string>{"1", "10", "B", "a", "b", "Я"}));

  int64_t place = seed_.Place("Shelf");
  int64_t thing = seed_.Thing(place, "Drill");
  auto listed = Parse(all);
  for (const auto& t : listed.at("tags").as_array()) {
    std::string title(t.at("title").as_string());
    if (title == "b" || title == "Я" || title == "B") {
      auto r = Call("POST", "/api/v1/tags/" + std::to_string(t.at("id").as_int64()) + "/thing/" + std::to_string(thing));
      ASSERT_EQ(r.status, 200) << r.body;
    }
  }
  auto mine = Get("/api/v1/tags/thing/" + std::to_string(thing));
  ASSERT_EQ(mine.status, 200);
  EXPECT_EQ(Titles(Parse(mine)), (std::vector<std::string>{"B", "b", "Я"}));
  // The thing is not looked up: an unknown one just has no tags.
  EXPECT_EQ(Get("/api/v1/tags/thing/987654").body, R"({"tags":[]})");
}

TEST_F(TagApi, GetOfAMissingTagIs404ButDeleteIs400) {
  auto get = Get("/api/v1/tags/424242");
  EXPECT_EQ(get.status, 404);
  EXPECT_EQ(get.body, "{}");
  auto del = Call("DELETE", "/api/v1/tags/424242");
  EXPECT_EQ(del.status, 400);
  EXPECT_EQ(del.body, "{}");
}

TEST_F(TagApi, UpdateRenewsUpdatedAtAndKeepsCreatedAt) {
  int64_t id = AddTag("Old", "grey");
  std::string ids = std::to_string(id);
  // Back-dates both stamps, so a renewed updated_at stands out from an untouched one. The chosen
  // hour falls on the previous day in New York, so the date part must be converted too.
  Sql("UPDATE tag SET created_at = '2020-01-02 03:04:05+00', updated_at = '2020-01-02 03:04:05+00' WHERE id = " + ids);

  auto reply = Call("PUT", "/api/v1/tags/" + ids, R"({"title":"New","style":"blue"})", {{"Timezone", "America/New_York"}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto body = Parse(reply);
  EXPECT_EQ(body.at("id").as_int64(), id);
  EXPECT_EQ(body.at("title").as_string(), "New");
  EXPECT_EQ(body.at("style").as_string(), "blue");
  EXPECT_EQ(body.at("created_at").as_string(), "2020-01-01 22:04:05");  // EST, five hours behind
  EXPECT_EQ(body.at("updated_at").as_string(),
            Sql("SELECT to_char(updated_at AT TIME ZONE 'America/New_York', 'YYYY-MM-DD HH24:MI:SS') FROM tag"));
  // The comparison above would hold for a stale stamp too, as it reads the same row; this one
  // proves that the stamp moved from 2020 to the present.
  EXPECT_EQ(SqlInt("SELECT count(*) FROM tag WHERE updated_at > now() - interval '1 hour'"), 1);
}

TEST_F(TagApi, UpdateOfAMissingTagIs404AndCreatesNothing) {
  auto reply = Call("PUT", "/api/v1/tags/777", R"({"title":"Ghost","style":"x"})");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, R"({"error":"sql: no rows in result set"})");
  EXPECT_EQ(SqlInt("SELECT count(*) FROM tag"), 0);
}

TEST_F(TagApi, DeleteRemovesTheLinksAndTheTagButNotTheThings) {
  int64_t place = seed_.Place("Garage");
  // The saw will carry both tags and the others just one, so a delete that went by thing instead
  // of by tag would also lose the saw's Heavy link.
  std::vector<int64_t> things = {seed_.Thing(place, "Saw"), seed_.Thing(place, "Hammer"), seed_.Thing(place, "Axe")};
  int64_t doomed = AddTag("Tools", "t");
  int64_t kept = AddTag("Heavy", "h");
  for (int64_t thing : things) {
    ASSERT_EQ(Call("POST", "/api/v1/tags/" + std::to_string(doomed) + "/thing/" + std::to_string(thing)).status, 200);
  }
  ASSERT_EQ(Call("POST", "/api/v1/tags/" + std::to_string(kept) + "/thing/" + std::to_string(things[0])).status, 200);

  auto reply = Call("DELETE", "/api/v1/tags/" + std::to_string(doomed));
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "{}");
  EXPECT_EQ(SqlInt("SELECT count(*) FROM tag WHERE id = " + std::to_string(doomed)), 0);
  EXPECT_EQ(LinkCount("tag_id = " + std::to_string(doomed)), 0);
  EXPECT_EQ(LinkCount("tag_id = " + std::to_string(kept)), 1);
  EXPECT_EQ(SqlInt("SELECT count(*) FROM thing"), 3);
  EXPECT_EQ(SqlInt("SELECT count(*) FROM place_thing"), 3);
  EXPECT_EQ(Get("/api/v1/tags/" + std::to_string(doomed)).status, 404);
}

TEST_F(TagApi, AFailedDeleteLeavesLinksAndTagInPlace) {
  int64_t place = seed_.Place("Attic");
  int64_t thing = seed_.Thing(place, "Lamp");
  int64_t id = AddTag("Old", "o");
  ASSERT_EQ(Call("POST", "/api/v1/tags/" + std::to_string(id) + "/thing/" + std::to_string(thing)).status, 200);
  // Another table that still points at the tag makes the tag's own delete fail after the
  // links were removed in the same transaction.
  Sql("CREATE TABLE tag_pin (tag_id bigint REFERENCES tag (id))");
  // The reference names no ON DELETE action, so PostgreSQL refuses to delete a tag that this row
  // points at.
  Sql("INSERT INTO tag_pin VALUES (" + std::to_string(id) + ")");

  auto reply = Call("DELETE", "/api/v1/tags/" + std::to_string(id));
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(reply.body.find("\"error\":"), std::string::npos) << reply.body;
  // The link is still there because the failed tag delete rolled back the whole transaction; with
  // separate commits this would be 0.
  EXPECT_EQ(LinkCount(), 1);
  EXPECT_EQ(SqlInt("SELECT count(*) FROM tag"), 1);
}

TEST_F(TagApi, AttachAndDetach) {
  int64_t place = seed_.Place("Kitchen");
  int64_t thing = seed_.Thing(place, "Kettle");
  int64_t id = AddTag("Daily", "d");
  std::string path = "/api/v1/tags/" + std::to_string(id) + "/thing/" + std::to_string(thing);

  // The answer is the tag itself, exactly as reading it gives.
  auto attached = Call("POST", path, "", {{"Timezone", "Asia/Tokyo"}});
  ASSERT_EQ(attached.status, 200) << attached.body;
  // Both calls need the same Timezone header, or the dates in the two bodies would differ.
  EXPECT_EQ(attached.body, Get("/api/v1/tags/" + std::to_string(id), {{"Timezone", "Asia/Tokyo"}}).body);
  EXPECT_EQ(LinkCount("thing_id = " + std::to_string(thing) + " AND tag_id = " + std::to_string(id)), 1);

  // The link table's key refuses a second attachment of the same pair.
  auto twice = Call("POST", path);
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(twice.body, R"({"error":"The thing already carries this tag."})");
  EXPECT_EQ(LinkCount(), 1);

  auto detached = Call("DELETE", path);
  EXPECT_EQ(detached.status, 200);
  EXPECT_EQ(detached.body, "{}");
  EXPECT_EQ(LinkCount(), 0);
  // Detaching what the thing does not carry is no error.
  auto again = Call("DELETE", path);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, "{}");
}

TEST_F(TagApi, AttachOrDetachWithAMissingTagOrThingIs400AndWritesNothing) {
  int64_t place = seed_.Place("Cellar");
  int64_t thing = seed_.Thing(place, "Wine");
  int64_t id = AddTag("Red", "r");
  // A thing whose place link is gone counts as missing, even when it still carries the tag: the
  // detach must not remove that link.
  int64_t unlinked = SqlInt("INSERT INTO thing (title, description) VALUES ('Loose', '') RETURNING id");
  Sql("INSERT INTO thing_tag (thing_id, tag_id) VALUES (" + std::to_string(unlinked) + ", " + std::to_string(id) + ")");
  struct Case {
    const char* name;
    int64_t tag;
    int64_t thing;
  };
  std::vector<Case> cases = {
      {"no such thing", id, 99999}, {"no such tag", 99999, thing}, {"thing without place", id, unlinked}};
  for (const auto& c : cases) {
    std::string path = "/api/v1/tags/" + std::to_string(c.tag) + "/thing/" + std::to_string(c.thing);
    // DELETE is refused here although detaching an unattached pair answers 200 in AttachAndDetach:
    // there both the tag and the thing exist.
    for (const char* method : {"POST", "DELETE"}) {
      auto reply = Call(method, path);
      EXPECT_EQ(reply.status, 400) << c.name << " " << method;
      EXPECT_EQ(reply.body, "{}") << c.name << " " << method;
    }
  }
  // After six calls the count is still the one link inserted by hand: no POST added a row and no
  // DELETE took one away.
  EXPECT_EQ(LinkCount(), 1);
  EXPECT_EQ(LinkCount("thing_id = " + std::to_string(unlinked)), 1);
}

}  // namespace
}  // namespace nookery::testing
