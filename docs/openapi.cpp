/*
 * Joins three tables into one OpenAPI JSON text: routes give the paths, operations say what each
 * route does, and records become the schemas. BuildOpenApi parses a fixed skeleton, lets Builder
 * turn the records into schemas, then walks the routes, where PathOf writes the path and
 * OperationObject the rest. The names of path parameters are settled over all routes before the
 * first path is written, since several routes can share one path. Tables that do not fit together
 * end the build with an error that names the culprit, so no partial document is returned.
 */
#include "docs/openapi.hpp"

#include <boost/json.hpp>
#include <map>
#include <set>

namespace nookery::docs {

namespace bj = boost::json;

namespace {

using dto::schema::Property;
using dto::schema::Record;

// Parsed anew for each build. BuildOpenApi fills "paths" and "components.schemas" in place and
// reaches them with at(), so both must stay here as objects. The "security" at the end holds for
// each operation without its own; open operations override it with an empty list.
constexpr std::string_view kBase = R"({
  "openapi": "3.1.0",
  "info": {
    "title": "Nookery API",
    "version": "1.0",
    "description": "Every route of the service. Guarded routes need the header Authorization: Bearer <token> from POST /api/v1/auth/login. Dates are written as yyyy-mm-dd hh:mm:ss in the zone of the Timezone header (UTC without it). A failure answers {\"error\": \"...\"} with its text, {} without one, or the list of broken rules. Every GET also answers HEAD."
  },
  "servers": [{"url": "/", "description": "The service that serves this document."}],
  "paths": {},
  "components": {
    "securitySchemes": {"bearer": {"type": "http", "scheme": "bearer", "bearerFormat": "JWT"}},
    "schemas": {}
  },
  "security": [{"bearer": []}]
})";

// Years past 9999 are written with all their digits.
constexpr std::string_view kDatePattern = R"(^-?[0-9]{4,}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$)";

// Full patterns, since ApiRoutesOf puts "/api" only before the rows of the route table. The third
// value must be the id of a described operation, or the build fails.
const ApiRoute kServiceRoutes[] = {
    {"GET", "/healthz", "getHealth"},
    {"GET", "/calendar/:feed", "getCalendar"},
};

Error Fail(std::string text) { return Error(std::move(text)); }

class Builder {
 public:
  // Keeps pointers into the caller's records, so these must outlive the builder. A constructor
  // cannot return an error, so a repeated name is only noted here and reported by Check(), which
  // is to be called before the builder is used.
  explicit Builder(std::span<const Record> records) {
    for (const Record& r : records) {
      if (!records_.emplace(r.name, &r).second) duplicate_ = r.name;
    }
  }

  MaybeError Check() const {
    if (!duplicate_.empty()) return Fail("the record " + duplicate_ + " is described twice");
    return std::nullopt;
  }

  // A schema as an operation or a property names it: JSON Schema text, a record, "A[]", "A|B".
  Result<bj::value> Schema(std::string_view type, std::string_view where) {
    // The order of the tests below is the grammar. JSON text comes first because it may itself
    // contain '|' or "[]", for instance in a pattern. The bar is split before the brackets are
    // taken off, so "A|B[]" means an A or a list of B, not a list of either.
    if (type.empty()) return std::unexpected(Fail(std::string(where) + ": a schema without a type"));
    if (type.front() == '{') {
      // With an error code, bad text becomes an error that names `where`; without one, parse would
      // throw.
      bj::error_code ec;
      bj::value v = bj::parse(type, ec);
      if (ec || !v.is_object()) return std::unexpected(Fail(std::string(where) + ": the schema text is not JSON"));
      if (auto e = CheckRefs(v, where)) return std::unexpected(*e);
      return v;
    }
    if (auto bar = type.find('|'); bar != std::string_view::npos) {
      bj::array any;
      // Each piece goes through Schema again, so it may be a list or a basic type.
      // "ErrorResponse|EmptyResponse" is cut at 13, leaving "EmptyResponse", whose cut is npos and
      // ends the loop. An empty piece between two bars fails as a schema without a type.
      for (std::string_view rest = type; !rest.empty();) {
        auto cut = rest.find('|');
        auto one = Schema(rest.substr(0, cut), where);
        if (!one) return one;
        any.push_back(std::move(*one));
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
      }
      return bj::object{{"anyOf", std::move(any)}};
    }
    // One pair of brackets is taken off per call, so "string[][]" becomes a list of lists of
    // strings.
    if (type.ends_with("[]")) {
      auto item = Schema(type.substr(0, type.size() - 2), where);
      if (!item) return item;
      return bj::object{{"type", "array"}, {"items", std::move(*item)}};
    }
    if (type == "integer") return bj::object{{"type", "integer"}, {"format", "int64"}};
    if (type == "count") return bj::object{{"type", "integer"}, {"minimum", 0}};
    if (type == "string" || type == "boolean" || type == "number") return bj::object{{"type", type}};
    // A pattern, because the written date carries no zone offset, which the standard format
    // "date-time" requires.
    if (type == "date") return bj::object{{"type", "string"}, {"pattern", kDatePattern}};
    if (!records_.contains(std::string(type))) {
      return std::unexpected(Fail(std::string(where) + " names the record " + std::string(type) + ", which does not exist"));
    }
    // Only a reference is written, never the record's content, so records may name each other or
    // themselves without endless recursion.
    return bj::object{{"$ref", "#/components/schemas/" + std::string(type)}};
  }

  Result<bj::value> RecordSchema(const Record& r) {
    // A record with its own schema text uses that alone: its properties and its closed flag are
    // not looked at. The text may also be a short form such as "A|B", as it goes through Schema.
    // Each success of Schema is an object, so as_object() holds here and below.
    if (!r.json.empty()) {
      auto v = Schema(r.json, r.name);
      if (v && !r.description.empty()) v->as_object()["description"] = r.description;
      return v;
    }
    bj::object properties;
    bj::array required;
    for (const Property& p : r.properties) {
      const std::string where = r.name + "." + p.key;
      if (properties.contains(p.key)) return std::unexpected(Fail(where + " is described twice"));
      auto v = Schema(p.type, where);
      if (!v) return v;
      // Must come before the description is set: Nullable may wrap the schema in a new object, and
      // the description belongs on the outer one.
      if (p.flags & dto::schema::kNullable) v = Nullable(std::move(*v));
      if (!p.description.empty()) v->as_object()["description"] = p.description;
      properties[p.key] = std::move(*v);
      // Optional and nullable are independent: a property that is nullable but not optional must
      // be present, though its value may be null.
      if (!(p.flags & dto::schema::kOptional)) required.push_back(bj::string(p.key));
    }
    bj::object out{{"type", "object"}};
    if (!r.description.empty()) out["description"] = r.description;
    out["properties"] = std::move(properties);
    if (!required.empty()) out["required"] = std::move(required);
    if (r.closed) out["additionalProperties"] = false;
    return out;
  }

 private:
  // {"type":"string"} becomes {"type":["string","null"]}, and a type that is already a list gets
  // "null" appended. A "$ref" or "anyOf" schema has no type to widen, so it is wrapped as one
  // choice beside {"type":"null"}.
  static bj::value Nullable(bj::value v) {
    bj::object& o = v.as_object();
    if (bj::value* type = o.if_contains("type")) {
      if (type->is_string()) {
        *type = bj::array{*type, "null"};
        return v;
      }
      if (type->is_array()) {
        type->as_array().push_back("null");
        return v;
      }
    }
    return bj::object{{"anyOf", bj::array{std::move(v), bj::object{{"type", "null"}}}}};
  }

  // Every "$ref" inside a schema text must name a record.
  MaybeError CheckRefs(const bj::value& v, std::string_view where) const {
    if (v.is_array()) {
      for (const auto& item : v.as_array())
        if (auto e = CheckRefs(item, where)) return e;
    } else if (v.is_object()) {
      for (const auto& [key, item] : v.as_object()) {
        // Only a string value counts as a reference. Under any other value "$ref" is an ordinary
        // key, such as a property of that name, and its content is searched like the rest.
        if (key == "$ref" && item.is_string()) {
          std::string_view ref = item.as_string();
          constexpr std::string_view kPrefix = "#/components/schemas/";
          // The prefix is tested first, as substr would throw on a reference shorter than the
          // prefix.
          if (!ref.starts_with(kPrefix) || !records_.contains(std::string(ref.substr(kPrefix.size())))) {
            return Fail(std::string(where) + " refers to " + std::string(ref) + ", which does not exist");
          }
        } else if (auto e = CheckRefs(item, where)) {
          return e;
        }
      }
    }
    return std::nullopt;
  }

  std::map<std::string, const Record*, std::less<>> records_;
  std::string duplicate_;
};

// One segment of a route pattern: fixed text, or a parameter with its name.
struct Segment {
  std::string text;  // the fixed text, or the parameter's name
  bool parameter = false;
  // Set by the "<int>" suffix of the pattern; makes the parameter's schema an int64 integer
  // instead of a string.
  bool integer = false;
};

// The pattern must begin with '/', because the character at `start` is skipped as a separator.
// "/places/:placeId<int>" gives the text "places" and the integer parameter "placeId". A trailing
// slash gives a last segment with empty text, so PathOf keeps the slash.
std::vector<Segment> SegmentsOf(std::string_view pattern) {
  std::vector<Segment> out;
  std::size_t start = 0;
  while (start < pattern.size()) {
    std::size_t end = pattern.find('/', start + 1);
    if (end == std::string_view::npos) end = pattern.size();
    std::string_view segment = pattern.substr(start + 1, end - start - 1);
    if (segment.starts_with(':')) {
      std::string_view name = segment.substr(1);
      const bool integer = name.ends_with("<int>");
      if (integer) name.remove_suffix(5);
      out.push_back({std::string(name), true, integer});
    } else {
      out.push_back({std::string(segment), false, false});
    }
    start = end;
  }
  return out;
}

// The path with every parameter as "{}": two routes of one shape are one path to the document.
std::string ShapeOf(const std::vector<Segment>& segments) {
  std::string out;
  // The "<int>" mark leaves no trace in the shape: "/a/:x" and "/a/:x<int>" are both "/a/{}" and
  // share one path.
  for (const Segment& s : segments) out += s.parameter ? "/{}" : "/" + s.text;
  return out;
}

// "parentPlaceId" -> "Parent place ID": what a path parameter is, from its name in the route.
std::string Described(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // Tested before the capital letters, and true only for the last two characters. In
    // "parentPlaceId" it matches at index 11, when `out` is "Parent place"; otherwise the 'I'
    // would become " i".
    if (name.substr(i) == "Id") return out + " ID";
    if (c >= 'A' && c <= 'Z') {
      out += ' ';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += i == 0 && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return out;
}

// Routes of one shape must use one name per parameter position (OpenAPI takes them for one path).
// Where the routes' names differ, the document names the position "id", and each operation's
// parameter says what it is from its route's own name.
std::map<std::string, std::vector<std::string>> ParameterNames(std::span<const ApiRoute> routes) {
  std::map<std::string, std::vector<std::string>> names;  // by shape
  for (const ApiRoute& route : routes) {
    const auto segments = SegmentsOf(route.path);
    // `first` is true for the first route of a shape, which sets the names; later routes are
    // compared with it position by position. "/a/:placeId" and "/a/:thingId" end as "id". A
    // position once named "id" stays so, which makes the result independent of the order of the
    // routes.
    auto [it, first] = names.try_emplace(ShapeOf(segments));
    std::size_t position = 0;
    for (const Segment& s : segments) {
      if (!s.parameter) continue;
      if (first) {
        it->second.push_back(s.text);
      } else if (it->second[position] != s.text) {
        it->second[position] = "id";
      }
      ++position;
    }
  }
  return names;
}

// "/api/v1/places/:placeId<int>" -> "/api/v1/places/{placeId}" and its path parameters, named as
// `names` (from ParameterNames) says.
std::pair<std::string, bj::array> PathOf(std::string_view pattern,
                                         const std::map<std::string, std::vector<std::string>>& names) {
  const auto segments = SegmentsOf(pattern);
  // at() throws for an unknown shape, so `names` must have been made from a set of routes that
  // includes this one.
  const std::vector<std::string>& shared = names.at(ShapeOf(segments));
  std::string path;
  bj::array params;
  std::size_t position = 0;
  for (const Segment& s : segments) {
    path += '/';
    if (!s.parameter) {
      path += s.text;
      continue;
    }
    // The name is the shared one, while the type and the description below come from this route's
    // own segment. A position renamed to "id" thus still reads "Place ID" on the route that calls
    // it placeId.
    const std::string& name = shared[position++];
    path += "{" + name + "}";
    bj::object schema = s.integer ? bj::object{{"type", "integer"}, {"format", "int64"}} : bj::object{{"type", "string"}};
    params.push_back(bj::object{{"name", name},
                                {"in", "path"},
                                {"required", true},
                                {"description", Described(s.text)},
                                {"schema", std::move(schema)}});
  }
  return {path, std::move(params)};
}

// OpenAPI writes the methods of a path as lower-case keys, so "GET" becomes "get". Only ASCII
// letters change.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// Appends the operation's own parameters to the path parameters it is given, then builds body and
// answers. Each schema is resolved with a `where` text that begins with the operation's id, so an
// error leads back to its entry.
Result<bj::object> OperationObject(Builder& b, const Operation& op, bj::array path_params) {
  bj::object out{{"operationId", op.id}, {"tags", bj::array{bj::string(op.tag)}}, {"summary", op.summary}};
  if (op.summary.empty()) return std::unexpected(Fail(std::string(op.id) + " has no summary"));
  if (!op.description.empty()) out["description"] = op.description;
  for (const Parameter& p : op.parameters) {
    auto schema = b.Schema(p.schema, std::string(op.id) + " " + std::string(p.name));
    if (!schema) return std::unexpected(schema.error());
    bj::object param{{"name", p.name}, {"in", p.in}, {"required", p.required}, {"schema", std::move(*schema)}};
    if (!p.description.empty()) param["description"] = p.description;
    path_params.push_back(std::move(param));
  }
  if (!path_params.empty()) out["parameters"] = std::move(path_params);
  if (!op.body.empty()) {
    bj::object content;
    for (const Body& body : op.body) {
      auto schema = b.Schema(body.schema, std::string(op.id) + " body");
      if (!schema) return std::unexpected(schema.error());
      content[body.media] = bj::object{{"schema", std::move(*schema)}};
    }
    out["requestBody"] = bj::object{{"required", true}, {"content", std::move(content)}};
  }

  // A copy, since the operation is const and may serve later builds; the common answers are added
  // to the copy alone.
  std::vector<Answer> answers = op.answers;
  auto has = [&](int status) {
    for (const Answer& a : answers)
      if (a.status == status) return true;
    return false;
  };
  if (!has(200) && !has(201) && !has(204)) return std::unexpected(Fail(std::string(op.id) + " has no success answer"));
  // What every guarded route and every handler can answer besides its own cases.
  if (!op.open && !has(403)) answers.push_back({403, kError, "Missing or malformed JWT, or a token that is not (or no longer) valid."});
  if (!has(500)) answers.push_back({500, "ErrorResponse|EmptyResponse", "A storage failure or another internal error; the text says what."});
  if (!has(503)) {
    answers.push_back({503, kError,
                       "The database cannot be reached or did not answer in time; try again after the seconds "
                       "the Retry-After header gives."});
  }
  bj::object responses;
  for (const Answer& a : answers) {
    const std::string status = std::to_string(a.status);
    // Only an operation's own list can trip this, as the answers added above are checked with
    // has() first.
    if (responses.contains(status)) return std::unexpected(Fail(std::string(op.id) + " answers " + status + " twice"));
    if (a.description.empty()) return std::unexpected(Fail(std::string(op.id) + " " + status + " has no description"));
    bj::object response{{"description", a.description}};
    // An answer without a schema has no content at all, as the 304 of getCalendar.
    if (!a.schema.empty()) {
      auto schema = b.Schema(a.schema, std::string(op.id) + " " + status);
      if (!schema) return std::unexpected(schema.error());
      response["content"] = bj::object{{a.media, bj::object{{"schema", std::move(*schema)}}}};
    }
    responses[status] = std::move(response);
  }
  out["responses"] = std::move(responses);
  // An empty list means no token is needed and overrides the bearer requirement set for the whole
  // document.
  if (op.open) out["security"] = bj::array();
  return out;
}

}  // namespace

std::span<const ApiRoute> ServiceRoutes() { return kServiceRoutes; }

Result<std::string> BuildOpenApi(std::span<const ApiRoute> routes, std::span<const Operation> operations,
                                 std::span<const Record> records) {
  Builder b(records);
  if (auto e = b.Check()) return std::unexpected(*e);
  bj::value doc = bj::parse(kBase);

  bj::object& schemas = doc.at("components").at("schemas").as_object();
  // Each record is written, also one that no operation uses.
  for (const Record& r : records) {
    auto schema = b.RecordSchema(r);
    if (!schema) return std::unexpected(schema.error());
    schemas[r.name] = std::move(*schema);
  }

  std::map<std::string_view, const Operation*> by_id;
  for (const Operation& op : operations) {
    if (!by_id.emplace(op.id, &op).second) return std::unexpected(Fail("the operation " + std::string(op.id) + " is described twice"));
  }
  std::set<std::string_view> used;
  // Needs all routes at once: a later route can still change the name a path gets.
  const auto names = ParameterNames(routes);
  for (const auto& [shape, in_path] : names) {
    // Happens when routes of one shape differ in two positions: "/a/:x/b/:y" and "/a/:p/b/:q"
    // would both become "/a/{id}/b/{id}", and parameter names within a path must be unique.
    if (std::set<std::string>(in_path.begin(), in_path.end()).size() != in_path.size()) {
      return std::unexpected(Fail(shape + ": two path parameters would get one name"));
    }
  }
  bj::object& paths = doc.at("paths").as_object();
  for (const ApiRoute& route : routes) {
    const std::string where = route.method + " " + route.path;
    auto found = by_id.find(route.operation);
    if (route.operation.empty() || found == by_id.end()) {
      return std::unexpected(Fail(where + " has no description (operation \"" + route.operation + "\")"));
    }
    // Together with the loop after this one, this ties each operation to exactly one route: a
    // second route fails here, none at all fails there.
    if (!used.insert(found->first).second) {
      return std::unexpected(Fail(where + ": the operation " + route.operation + " already describes another route"));
    }
    auto [path, params] = PathOf(route.path, names);
    auto op = OperationObject(b, *found->second, std::move(params));
    if (!op) return std::unexpected(Fail(where + ": " + op.error().message()));
    // operator[] inserts null for a new path, which the next line turns into an object. Later
    // routes with the same path find that object and add their method to it.
    bj::value& item = paths[path];
    if (item.is_null()) item = bj::object();
    const std::string method = Lower(route.method);
    // Also catches routes that differ only in parameter names: GET "/a/:x" and GET "/a/:y" have
    // one shape and so one path.
    if (item.as_object().contains(method)) return std::unexpected(Fail(where + " is routed twice"));
    item.as_object()[method] = std::move(*op);
  }
  for (const auto& [id, op] : by_id) {
    if (!used.contains(id)) return std::unexpected(Fail("the operation " + std::string(id) + " describes no route"));
  }
  return bj::serialize(doc);
}

Result<std::string> BuildOpenApi(std::span<const ApiRoute> routes) {
  // Both tables are built on the first call and kept for later ones.
  static const std::vector<Operation> operations = AllOperations();
  static const std::vector<Record> records = dto::schema::AllRecords();
  return BuildOpenApi(routes, operations, records);
}

}  // namespace nookery::docs
