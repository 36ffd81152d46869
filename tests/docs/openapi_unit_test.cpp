// The OpenAPI document built from the route table: every route described, the records' keys and
// nulls, and the faults in a description that must stop the build of the document.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <map>
#include <string>
#include <vector>

#include "docs/openapi.hpp"
#include "internal/dto/place.hpp"
#include "internal/dto/user.hpp"
#include "internal/app/route_table.hpp"

namespace nookery::docs {
namespace {

namespace bj = boost::json;

// "/api/v1/places/{placeId}" and "/api/v1/places/:placeId<int>" -> "/api/v1/places/{}".
std::string ShapeOf(std::string_view path) {
  // Walks from slash to slash: i stands on a slash and the segment runs up to the next one or the
  // end of the path. The first character is skipped unseen, so a path must start with "/".
  // "/api/:id<int>" gives "/api", then "/{}", since only the segment's first character decides
  // whether it is a parameter.
  std::string out;
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t slash = path.find('/', i + 1);
    const std::string_view segment = path.substr(i + 1, slash == std::string_view::npos ? slash : slash - i - 1);
    out += segment.starts_with(':') || segment.starts_with('{') ? "/{}" : "/" + std::string(segment);
    if (slash == std::string_view::npos) break;
    i = slash;
  }
  return out;
}

// On a failed build this records the failure and returns an empty object, because ASSERT macros
// cannot leave a function that returns a value. Callers therefore check for an empty document
// first and stop there, before at() would throw on a missing key.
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
  // Each member of a path item is counted as one operation, so the sum matches the number of
  // routes only while path items hold nothing but methods.
  for (const auto& [path, item] : doc.at("paths").as_object()) operations += item.as_object().size();
  EXPECT_EQ(operations, app::RouteTable().size() + ServiceRoutes().size());

  // One path per shape: OpenAPI takes paths that differ only in a parameter's name for one.
  std::map<std::string, std::string> by_shape;
  for (const auto& [path, item] : doc.at("paths").as_object()) {
    // emplace keeps the first path of a shape, so on a clash the message names both the new path
    // and the one already stored.
    auto [it, fresh] = by_shape.emplace(ShapeOf(path), std::string(path));
    EXPECT_TRUE(fresh) << path << " and " << it->second;
  }

  for (const ApiRoute& route : ApiRoutesOf(app::RouteTable())) {
    SCOPED_TRACE(route.method + " " + route.path);
    std::string method = route.method;
    // OpenAPI keys the operations of a path in lower case, "get" where the route has "GET". The
    // cast to unsigned char is needed because tolower is undefined for negative values.
    for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(by_shape.contains(ShapeOf(route.path)));
    // The lookup goes by shape, not by the route's own text, because the document may give the
    // parameter another name than the route does.
    const std::string& path = by_shape.at(ShapeOf(route.path));
    const bj::value* op = doc.at("paths").as_object().if_contains(path);
    ASSERT_NE(op, nullptr) << path;
    ASSERT_TRUE(op->as_object().contains(method));
    const bj::object& o = op->at(method).as_object();
    EXPECT_EQ(o.at("operationId").as_string(), route.operation);
    EXPECT_FALSE(o.at("summary").as_string().empty());
    // The login route and the paths outside /api/ are the open ones. Only they may carry a
    // "security" member of their own, which in OpenAPI replaces the document's general
    // requirement. The others must leave it out and list a 403 answer.
    const bool open = route.path == "/api/v1/auth/login" || !route.path.starts_with("/api/");
    EXPECT_EQ(o.contains("security"), open);
    if (!open) {
      EXPECT_TRUE(o.at("responses").as_object().contains("403"));
    }
    EXPECT_TRUE(o.at("responses").as_object().contains("500"));
  }
}

// Two routes of one shape whose parameter names differ share the name "id" in the document; each
// operation's parameter says what its number is.
TEST(OpenApiDocument, RoutesOfOneShapeShareAParameterName) {
  bj::object doc = ServiceDocument();
  ASSERT_FALSE(doc.empty());
  const bj::object& paths = doc.at("paths").as_object();
  // One path parameter to look up: the operation by path and method, the parameter's name in the
  // document, and the description it must have there.
  struct Case {
    const char* path;
    const char* method;
    const char* name;
    const char* described;
  };
  const Case cases[] = {
      {"/api/v1/images/place/{id}", "get", "id", "Place ID"},
      {"/api/v1/images/place/{id}", "delete", "id", "Image ID"},
      {"/api/v1/images/thing/{id}", "get", "id", "Thing ID"},
      {"/api/v1/images/thing/{id}", "delete", "id", "Image ID"},
      // Names that never clash stay as the route has them.
      {"/api/v1/places/{parentPlaceId}/nested", "get", "parentPlaceId", "Parent place ID"},
      {"/api/v1/tags/{tagId}/thing/{thingId}", "post", "thingId", "Thing ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    ASSERT_TRUE(paths.contains(c.path));
    const bj::object* op = paths.at(c.path).as_object().if_contains(c.method)->if_object();
    ASSERT_NE(op, nullptr);
    bool found = false;
    for (const auto& p : op->at("parameters").as_array()) {
      // Other parameters of the operation are passed over, such as tagId in the last case, whose
      // expected name is thingId.
      if (p.at("in") != "path" || p.at("name") != c.name) continue;
      found = true;
      EXPECT_EQ(p.at("description"), c.described);
    }
    // Without this check an operation that lacks the parameter would pass, since the loop would
    // then compare nothing.
    EXPECT_TRUE(found);
  }
  // The routes' own names must be gone as well: a path left under either of them would stand
  // beside the shared one with the same shape.
  EXPECT_FALSE(paths.contains("/api/v1/images/place/{placeId}"));
  EXPECT_FALSE(paths.contains("/api/v1/images/place/{imageId}"));
}

// Requests follow their Fields(): "required" as the rule checks it, optional members nullable;
// responses carry every key and the nulls their writers put.
TEST(OpenApiDocument, RecordsSayWhatTheBodiesHold) {
  bj::object doc = ServiceDocument();
  ASSERT_FALSE(doc.empty());
  const bj::object& schemas = doc.at("components").at("schemas").as_object();
  // Returns a reference into doc, so it is valid as long as doc lives. at() throws on an unknown
  // record or key, which fails the test instead of comparing with a default.
  auto prop = [&](std::string_view record, std::string_view key) -> const bj::object& {
    return schemas.at(record).at("properties").at(key).as_object();
  };

  const bj::object& add_thing = schemas.at("AddThingRequest").as_object();
  // The comparison is of serialized text, so the order of the required keys counts too, not just
  // which keys are there.
  EXPECT_EQ(bj::serialize(add_thing.at("required")), R"(["place_id","title"])");
  EXPECT_EQ(prop("AddThingRequest", "title").at("minLength"), 1);
  // A required number is described as "not 0" and a required string as at least one character
  // long, so a zero or empty value is refused even when the key is present.
  EXPECT_EQ(prop("AddThingRequest", "place_id").at("not").at("const"), 0);
  EXPECT_FALSE(add_thing.contains("additionalProperties"));  // unknown keys are ignored
  EXPECT_EQ(bj::serialize(prop("UpdateUserRequest", "password").at("type")), R"(["string","null"])");
  EXPECT_EQ(bj::serialize(schemas.at("AddTagRequestFailures").at("items").at("properties").at("field").at("enum")),
            R"(["AddTagRequest.Title","AddTagRequest.Style"])");

  // A key of a response record and whether its schema must admit null. The key has to be listed as
  // required in both cases: a response writes null, it does not drop the key.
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
    EXPECT_TRUE(listed);
    // Looking for the quoted word in the property's serialized schema finds null wherever it is
    // nested, be it in a list of types or in an alternative.
    EXPECT_EQ(bj::serialize(prop(c.record, c.key)).find("\"null\"") != std::string::npos, c.nullable);
  }
}

// Each fault of a description fails the build with a sentence naming it.
TEST(OpenApiDocument, FaultsInDescriptionsFail) {
  using dto::schema::Record;
  // The smallest set that builds: one record refers to the other through a nullable property, and
  // one operation answers with a record on success and with kEmpty on 404. The cases below each
  // spoil a copy of it.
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

  // The unspoiled input must build first. Otherwise the cases below could fail for a reason that
  // has nothing to do with their own fault.
  auto good = BuildOpenApi(route, ops, with_empty);
  ASSERT_TRUE(good) << good.error().message();
  bj::value parsed = bj::parse(*good);
  // The route's ":thingId<int>" must turn into "{thingId}" in the path and into a path parameter
  // of type integer.
  EXPECT_EQ(parsed.at("paths").at("/api/v1/things/{thingId}").at("get").at("parameters").at(0).at("schema").at("type"),
            "integer");

  struct Case {
    const char* what;
    std::vector<ApiRoute> routes;
    std::vector<Operation> ops;
    std::vector<Record> records;
    const char* message;
  };
  // Applies the change to the first operation of a copy, so ops itself stays good for the
  // following cases.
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
  // In the first two cases getThing is left without a route as well, yet the text expected is the
  // one about the route. "Nowhere[]" and "Thing|Nowhere" show that names are checked inside the
  // array and alternative notations, and the $ref case that they are checked inside a schema given
  // as raw JSON.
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
    // Only a part of the message is compared, so its wording around the named fault may change.
    // The ASSERT before it is needed because error() is meaningful only when the build failed.
    EXPECT_NE(built.error().message().find(c.message), std::string::npos) << built.error().message();
  }
}

}  // namespace
}  // namespace nookery::docs
