// Details of a thing over HTTP: the body rules, the stored row, 404 for a missing thing, routes
// that stay apart from the thing routes, and both deletions taking the details along.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api/tag_support.hpp"

namespace nookery::testing {
namespace {

// Every test starts with one thing in one place and the path of its details. No details row exists
// until a PUT is accepted.
class DetailsApi : public InventoryApiTest {
 protected:
  void SetUp() override {
    InventoryApiTest::SetUp();
    place_ = seed_.Place("Garage");
    thing_ = seed_.Thing(place_, "Drill");
    path_ = "/api/v1/things/" + std::to_string(thing_) + "/details";
  }
  HttpReply Put(const std::string& body) { return Call("PUT", path_, body); }

  int64_t place_ = 0;
  int64_t thing_ = 0;
  std::string path_;
};

// n counts pieces, not bytes: Repeat("ж", 500) is 500 letters but 1000 bytes in UTF-8, which is
// how the cases show that the limit is on characters.
std::string Repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Builds a JSON array with names n0, n1 and so on, and a comma before each item but the first.
// FieldList(2) gives [{"name":"n0","value":"v"},{"name":"n1","value":"v"}]. The value is pasted in
// unescaped, so it must not contain quotes or backslashes.
std::string FieldList(int n, const std::string& value = "v") {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += std::string(i ? "," : "") + R"({"name":"n)" + std::to_string(i) + R"(","value":")" + value + "\"}";
  return out + "]";
}

// All cases go to the same thing in order, so each accepted body replaces the one before. The
// closing query expects the 50 fields of the last accepted case; a new accepted case placed after
// it would change that number.
TEST_F(DetailsApi, BodiesAreCheckedKeyByKey) {
  struct Case {
    std::string body;
    int status;
    std::string names;  // a key the 400 sentence must name
  };
  // Several limits are tested from both sides: 50 fields pass and 51 fail, a value of 500 letters
  // passes and 501 fails, four decimals pass ("0.0001") and five fail ("1.23456"), and 29 February
  // passes in 2024 but not in 2023.
  const std::vector<Case> cases = {
      {R"({})", 200, ""},
      {R"({"quantity":0,"unit":"pcs","purchase_date":"2024-02-29","price":"1299.90","currency":"EUR"})", 200, ""},
      {R"({"warranty_until":"2027-03-01","serial_number":"SN-1","model":"X2","notes":"Кабель, «с» ;\\ ","lent_to":"Ann","lent_until":"2026-12-24"})",
       200, ""},
      {R"({"price":"0","fields":null,"unit":null})", 200, ""},
      {R"({"price":"0.0001"})", 200, ""},
      {R"({"QUANTITY":3})", 200, ""},  // keys without regard to letter case, as everywhere
      {R"({"fields":)" + FieldList(50, Repeat("ж", 500)) + "}", 200, ""},
      // Unknown keys and each wrong type, naming the key.
      {R"({"colour":"red"})", 400, "colour"},
      {R"({"quantity":"3"})", 400, "quantity"},
      {R"({"quantity":-1})", 400, "quantity"},
      {R"({"quantity":1.5})", 400, "quantity"},
      {R"({"unit":5})", 400, "unit"},
      {R"({"purchase_date":"2023-02-29"})", 400, "purchase_date"},
      {R"({"purchase_date":"01.02.2023"})", 400, "purchase_date"},
      {R"({"purchase_date":20230101})", 400, "purchase_date"},
      {R"({"price":1299.9})", 400, "price"},
      {R"({"price":"12,50"})", 400, "price"},
      {R"({"price":"-1"})", 400, "price"},
      {R"({"price":"007"})", 400, "price"},
      {R"({"price":"1.23456"})", 400, "price"},
      {R"({"currency":"eur"})", 400, "currency"},
      {R"({"currency":"ABC"})", 400, "currency"},
      {R"({"warranty_until":true})", 400, "warranty_until"},
      {R"({"serial_number":["a"]})", 400, "serial_number"},
      {R"({"model":{}})", 400, "model"},
      {R"({"notes":7})", 400, "notes"},
      {R"({"lent_to":false})", 400, "lent_to"},
      {R"({"lent_until":"tomorrow"})", 400, "lent_until"},
      {R"({"notes":"a\u0000b"})", 400, "notes"},
      // Limits.
      {R"({"serial_number":")" + Repeat("x", 201) + "\"}", 400, "serial_number"},
      {R"({"fields":)" + FieldList(51) + "}", 400, "fields"},
      {R"({"fields":)" + FieldList(1, Repeat("ж", 501)) + "}", 400, "fields[0].value"},
      {R"({"fields":{"a":"b"}})", 400, "fields"},
      {R"({"fields":["a"]})", 400, "fields[0]"},
      {R"({"fields":[{"name":"","value":"b"}]})", 400, "fields[0].name"},
      {R"({"fields":[{"value":"b"}]})", 400, "fields[0].name"},
      {R"({"fields":[{"name":"a","value":1}]})", 400, "fields[0].value"},
      {R"({"fields":[{"name":"a","value":"b","x":"c"}]})", 400, "fields[0].x"},
      {R"([])", 400, ""},
      {R"({)", 400, ""},
  };
  for (const auto& c : cases) {
    auto reply = Put(c.body);
    // Bodies and replies are cut for the failure message, as the longest body holds 50 values of
    // 500 letters.
    EXPECT_EQ(reply.status, c.status) << c.body.substr(0, 120) << " -> " << reply.body.substr(0, 200);
    if (c.status == 400) {
      auto message = std::string(Parse(reply).at("error").as_string());
      // The key is searched for with its quotes, so a longer name containing it does not count.
      // Bodies that are not a JSON object have no key to name and leave `names` empty.
      if (!c.names.empty()) EXPECT_NE(message.find("\"" + c.names + "\""), std::string::npos) << message;
    }
  }
  // A refused body changes nothing: the last accepted one is what is stored.
  EXPECT_EQ(Sql("SELECT jsonb_array_length(fields) FROM thing_details WHERE thing_id = " + std::to_string(thing_)), "50");
}

TEST_F(DetailsApi, PutReplacesTheWholeRecordAndKeepsThePriceExact) {
  auto empty = Get(path_);
  ASSERT_EQ(empty.status, 200) << empty.body;
  // Comparing the whole text fixes the key order and the defaults: a thing without a stored row
  // answers with quantity 1, an empty list of fields and null for the rest.
  EXPECT_EQ(empty.body, R"({"thing_id":)" + std::to_string(thing_) +
                            R"(,"quantity":1,"unit":null,"purchase_date":null,"price":null,"currency":null,)"
                            R"("warranty_until":null,"serial_number":null,"model":null,"notes":null,"lent_to":null,)"
                            R"("lent_until":null,"fields":[]})");

  auto first = Put(R"({"quantity":2,"price":"1299.90","currency":"EUR","warranty_until":"2027-03-01",)"
                   R"("fields":[{"name":"Colour","value":"green"},{"name":"Volt","value":"18"}]})");
  ASSERT_EQ(first.status, 200) << first.body;
  auto body = Parse(first).as_object();
  // The price travels as a string, so its trailing zero survives; as a JSON number 1299.90 could
  // come back as 1299.9.
  EXPECT_EQ(body.at("price").as_string(), "1299.90");
  EXPECT_EQ(body.at("fields").as_array().size(), 2u);
  // The list keeps the order in which it was sent.
  EXPECT_EQ(body.at("fields").as_array()[1].at("name").as_string(), "Volt");
  // In SQL, joining with a null gives null, so this text also shows that all three columns are
  // set.
  EXPECT_EQ(Sql("SELECT price::text || ' ' || currency || ' ' || warranty_until FROM thing_details"),
            "1299.90 EUR 2027-03-01");
  // PUT answers with the same bytes a later GET gives, so a client need not read the record again.
  EXPECT_EQ(Get(path_).body, first.body);

  // Keys left out go back to their defaults.
  auto second = Put(R"({"lent_to":"Ann","lent_until":"2026-12-24"})");
  ASSERT_EQ(second.status, 200) << second.body;
  body = Parse(second).as_object();
  EXPECT_EQ(body.at("quantity").as_int64(), 1);
  EXPECT_TRUE(body.at("price").is_null());
  EXPECT_TRUE(body.at("fields").as_array().empty());
  EXPECT_EQ(body.at("lent_to").as_string(), "Ann");
  // The second PUT replaced the row and did not add another.
  EXPECT_EQ(Sql("SELECT count(*) FROM thing_details"), "1");
}

TEST_F(DetailsApi, AMissingThingIs404AndTheThingRoutesAreUntouched) {
  // The test creates a single thing, so an id 1000 higher belongs to none.
  const std::string missing = "/api/v1/things/" + std::to_string(thing_ + 1000) + "/details";
  EXPECT_EQ(Get(missing).status, 404);
  EXPECT_EQ(Call("PUT", missing, "{}").status, 404);
  // Neither reading nor the refused PUT left a row behind.
  EXPECT_EQ(Sql("SELECT count(*) FROM thing_details"), "0");
  // A wrong body for a missing thing is still the body's fault.
  EXPECT_EQ(Call("PUT", missing, R"({"x":1})").status, 400);

  // The thing routes keep their requests; a non-integer id reaches no details route.
  auto thing = Get("/api/v1/things/" + std::to_string(thing_));
  ASSERT_EQ(thing.status, 200);
  EXPECT_EQ(Parse(thing).at("title").as_string(), "Drill");
  EXPECT_EQ(Get("/api/v1/things/abc/details").status, 404);
  EXPECT_EQ(Get("/api/v1/things/search/details").status, 200);  // a search for "details"
  EXPECT_EQ(Get("/api/v1/things/notifications/expired").status, 200);
  // Routes match without regard to letter case and with a slash at the end.
  EXPECT_EQ(Get("/API/V1/THINGS/" + std::to_string(thing_) + "/DETAILS/").status, 200);
  // Without a token the guard answers, as for every API route.
  EXPECT_EQ(service_.Get(path_).status, 403);
}

// One thing is deleted by itself, one goes with its place, and one in another place must keep its
// rows, so a deletion that reaches too far fails as well.
TEST_F(DetailsApi, BothDeletionsRemoveDetailsAndRules) {
  const int64_t other = seed_.Thing(place_, "Saw");
  const int64_t room = seed_.Place("Shed");
  const int64_t kept = seed_.Thing(room, "Rake");
  for (int64_t id : {thing_, other, kept}) {
    ASSERT_EQ(Call("PUT", "/api/v1/things/" + std::to_string(id) + "/details", R"({"model":"M"})").status, 200);
    ASSERT_EQ(Call("PUT", "/api/v1/things/" + std::to_string(id) + "/schedule", R"({"every":1,"unit":"years"})").status,
              200);
  }
  // Checked before deleting, so that a later count of 0 means the rows were removed and not that
  // they were never written.
  ASSERT_EQ(Sql("SELECT count(*) FROM thing_details"), "3");

  auto deleted = Call("DELETE", "/api/v1/things/" + std::to_string(thing_));
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(Sql("SELECT count(*) FROM thing_details WHERE thing_id = " + std::to_string(thing_)), "0");
  EXPECT_EQ(Sql("SELECT count(*) FROM thing_schedule WHERE thing_id = " + std::to_string(thing_)), "0");

  // thing_ is already gone, so it is the saw whose details and rule must go with the place.
  auto cleared = Call("DELETE", "/api/v1/places/" + std::to_string(place_));
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  // string_agg joins all remaining ids with commas, so the text equals the one id only if exactly
  // that row is left.
  EXPECT_EQ(Sql("SELECT string_agg(thing_id::text, ',') FROM thing_details"), std::to_string(kept));
  EXPECT_EQ(Sql("SELECT string_agg(thing_id::text, ',') FROM thing_schedule"), std::to_string(kept));
}

}  // namespace
}  // namespace nookery::testing
