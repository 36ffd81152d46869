// The OpenAPI document built from the route table: every route described, the records' keys and
// nulls, and the faults in a description that must stop the build of the document.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "docs/openapi.hpp"
#include "internal/dto/place.hpp"
#include "internal/dto/user.hpp"
#include "internal/app/route_table.hpp"

namespace nookery::docs {
namespace {

namespace bj = boost::json;

// Builds the OpenAPI document from the real route table and holds it against that table, then
// against selected records, and last feeds the builder small faulty inputs. The helper gives an
// empty object when the build fails, so each caller must stop on doc.empty() before reading keys.
// The fault test does not use it: it calls BuildOpenApi on hand-made routes, operations and
// records, first on a set that must build and then on variations of it that must not.
bj::object ServiceDocument() {
  auto built = OpenApiFor(app::RouteTable());
  EXPECT_TRUE(built) << (built ? "" : built.error().message());
  return built ? bj::parse(*built).as_object() : bj::object{};
}

// A route row without a description, or a description of no route, fails here.
TEST(OpenApiDocument, DescribesEveryRouteOnce) {
  bj::object doc = ServiceDocument();
  ASSERT_FALSE(doc.empty());
  EXPECT_EQ(doc.at("openapi"), "3.1.0");
  std::size_t operations = 0;
  for (const auto& [path, item] : doc.at("paths").as_object()) operations += item.as_object().size();
  // Two routes that came to the same path and method would share one key, so the sum also shows
  // lost operations.
  EXPECT_EQ(operations, app::RouteTable().size() + ServiceRoutes().size());

  for (const ApiRoute& route : ApiRoutesOf(app::RouteTable())) {
    SCOPED_TRACE(route.method + " " + route.path);
    std::string path;
    // Rewrites a route pattern as an OpenAPI path. For "/api/v1/things/:thingId<int>" the colon is
    // at 15 and "<" at 23, so "/api/v1/things/" + "{" + "thingId" + "}" results; no slash follows,
    // and the loop ends.
    for (std::size_t i = 0; i < route.path.size();) {
      std::size_t colon = route.path.find(':', i);
      if (colon == std::string::npos) {
        path += route.path.substr(i);
        break;
      }
      path += route.path.substr(i, colon - i) + "{";
      std::size_t end = route.path.find_first_of("</", colon);
      // With the parameter last and no "<", end is npos; the huge count is then cut to the rest of
      // the string by substr.
      path += route.path.substr(colon + 1, end - colon - 1) + "}";
      // Searching from the colon skips a constraint such as "<int>", and the slash found begins
      // the next literal piece.
      i = route.path.find('/', colon);
      if (i == std::string::npos) break;
    }
    std::string method = route.method;
    // OpenAPI writes methods as lower-case keys. tolower is undefined for negative values other
    // than EOF, hence the cast to unsigned char.
    for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bj::value* op = doc.at("paths").as_object().if_contains(path);
    ASSERT_NE(op, nullptr) << path;
    ASSERT_TRUE(op->as_object().contains(method));
    const bj::object& o = op->at(method).as_object();
    EXPECT_EQ(o.at("operationId").as_string(), route.operation);
    EXPECT_FALSE(o.at("summary").as_string().empty());
    const bool open = route.path == "/api/v1/auth/login" || !route.path.starts_with("/api/");
    // In OpenAPI an operation's own "security" replaces the document-wide one, so here the key
    // marks the open operations; in the Swagger document's test it marks the others.
    EXPECT_EQ(o.contains("security"), open);
    if (!open) {
      EXPECT_TRUE(o.at("responses").as_object().contains("403"));
    }
    EXPECT_TRUE(o.at("responses").as_object().contains("500"));
  }
}

// Requests follow their Fields(): "required" as the rule checks it, optional members nullable;
// responses carry every key and the nulls their writers put.
TEST(OpenApiDocument, RecordsSayWhatTheBodiesHold) {
  bj::object doc = ServiceDocument();
  ASSERT_FALSE(doc.empty());
  const bj::object& schemas = doc.at("components").at("schemas").as_object();
  auto prop = [&](std::string_view record, std::string_view key) -> const bj::object& {
    return schemas.at(record).at("properties").at(key).as_object();
  };

  const bj::object& add_thing = schemas.at("AddThingRequest").as_object();
  EXPECT_EQ(bj::serialize(add_thing.at("required")), R"(["place_id","title"])");
  EXPECT_EQ(prop("AddThingRequest", "title").at("minLength"), 1);
  EXPECT_EQ(prop("AddThingRequest", "place_id").at("not").at("const"), 0);
  EXPECT_FALSE(add_thing.contains("additionalProperties"));  // unknown keys are ignored
  EXPECT_EQ(bj::serialize(prop("UpdateUserRequest", "password").at("type")), R"(["string","null"])");
  EXPECT_EQ(bj::serialize(schemas.at("AddTagRequestFailures").at("items").at("properties").at("field").at("enum")),
            R"(["AddTagRequest.Title","AddTagRequest.Style"])");

  struct Case {
    const char* record;
    const char* key;
    bool nullable;
  };
  for (const Case& c : {Case{"PlaceResponse", "parent_id", true}, Case{"PlaceResponse", "title", false},
                        Case{"ImageResponse", "thing_id", true}, Case{"ThingExtResponse", "tags", true},
                        Case{"PlaceTree", "nested", true}, Case{"PlaceTreeResponse", "places", true},
                        Case{"PlacesResponse", "places", false}, Case{"UpcomingReminder", "repeat", true}}) {
    SCOPED_TRACE(std::string(c.record) + "." + c.key);
    const bj::object& record = schemas.at(c.record).as_object();
    EXPECT_EQ(record.at("additionalProperties"), false);
    bool listed = false;
    for (const auto& k : record.at("required").as_array()) listed = listed || k.as_string() == c.key;
    // A nullable key is listed as required all the same: required says that the key is present,
    // null says what its value may be.
    EXPECT_TRUE(listed);
    // Searching the serialized schema for "null" with its quotes finds it in a type list such as
    // ["string","null"] and in a nested alternative alike.
    EXPECT_EQ(bj::serialize(prop(c.record, c.key)).find("\"null\"") != std::string::npos, c.nullable);
  }
}

// Each fault of a description fails the build with a sentence naming it.
TEST(OpenApiDocument, FaultsInDescriptionsFail) {
  using dto::schema::Record;
  const std::vector<Record> records = {{"Thing", "", {{"id", "integer"}, {"place", "Place", dto::schema::kNullable}}},
                                       {"Place", "", {{"id", "integer"}}}};
  const std::vector<Operation> ops = {{.id = "getThing", .tag = "t", .summary = "One thing",
                                       .answers = {{200, "Thing", "The thing."}, {404, kEmpty, "None."}}}};
  const std::vector<Record> with_empty = [&] {
    auto r = records;
    r.push_back({"EmptyResponse", "", {}});
    r.push_back({"ErrorResponse", "", {{"error", "string"}}});
    return r;
  }();
  const std::vector<ApiRoute> route = {{"GET", "/api/v1/things/:thingId<int>", "getThing"}};

  // This build has to succeed first: it shows that each failure below comes from the one thing its
  // case changes.
  auto good = BuildOpenApi(route, ops, with_empty);
  ASSERT_TRUE(good) << good.error().message();
  bj::value parsed = bj::parse(*good);
  EXPECT_EQ(parsed.at("paths").at("/api/v1/things/{thingId}").at("get").at("parameters").at(0).at("schema").at("type"),
            "integer");

  struct Case {
    const char* what;
    std::vector<ApiRoute> routes;
    std::vector<Operation> ops;
    std::vector<Record> records;
    const char* message;
  };
  // Copies the operations and changes the first, so the cases don't affect one another. The
  // changes rely on answers[0] being the 200 and answers[1] the 404.
  auto op_with = [&](auto change) {
    auto o = ops;
    change(o.front());
    return o;
  };
  auto records_with = [&](Record extra) {
    auto r = with_empty;
    r.push_back(std::move(extra));
    return r;
  };
  // Each row alters one of the three inputs. Erasing the first answer takes away the 200 and
  // leaves the 404, hence "no success answer"; adding a second 404 gives "answers 404 twice".
  // "Nowhere" is tried as an array element, in a raw $ref and as one of two alternatives, since a
  // name can reach the document by each of these ways.
  const Case cases[] = {
      {"a route without a description", {{"GET", "/api/v1/things", ""}}, ops, with_empty, "has no description"},
      {"a route naming no operation", {{"GET", "/api/v1/things", "getThings"}}, ops, with_empty, "has no description"},
      {"an operation of no route", {}, ops, with_empty, "describes no route"},
      {"one operation for two routes", {route[0], {"GET", "/api/v1/x", "getThing"}}, ops, with_empty,
       "already describes another route"},
      {"an operation twice", route, {ops[0], ops[0]}, with_empty, "is described twice"},
      {"a record twice", route, ops, records_with({"Place", "", {}}), "is described twice"},
      {"a property naming no record", route, ops, records_with({"Bad", "", {{"x", "Nowhere[]"}}}), "Nowhere"},
      {"a $ref to no record", route, ops,
       records_with({"Bad", "", {{"x", R"({"$ref":"#/components/schemas/Nowhere"})"}}}), "Nowhere"},
      {"an answer naming no record", route, op_with([](Operation& o) { o.answers[0].schema = "Thing|Nowhere"; }),
       with_empty, "Nowhere"},
      {"a status twice", route, op_with([](Operation& o) { o.answers.push_back({404, kEmpty, "Again."}); }), with_empty,
       "answers 404 twice"},
      {"no success answer", route, op_with([](Operation& o) { o.answers.erase(o.answers.begin()); }), with_empty,
       "no success answer"},
      {"no summary", route, op_with([](Operation& o) { o.summary = ""; }), with_empty, "no summary"},
      {"an answer without a description", route, op_with([](Operation& o) { o.answers[1].description = ""; }),
       with_empty, "has no description"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto built = BuildOpenApi(c.routes, c.ops, c.records);
    ASSERT_FALSE(built);
    EXPECT_NE(built.error().message().find(c.message), std::string::npos) << built.error().message();
  }
}

}  // namespace
}  // namespace nookery::docs
