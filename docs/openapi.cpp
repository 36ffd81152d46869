#include "docs/openapi.hpp"

#include <boost/json.hpp>

namespace nookery::docs {

namespace bj = boost::json;

namespace {

constexpr std::string_view kBase = R"({
  "openapi": "3.1.0",
  "info": {
    "title": "Nookery API: additions",
    "version": "1.0",
    "description": "The routes added beside the ones in doc.json. Guarded routes need the header Authorization: Bearer <token> from POST /api/v1/auth/login. Bad input is answered 400 with {\"error\": \"...\"} holding a sentence for a person."
  },
  "paths": {},
  "components": {
    "securitySchemes": {"bearer": {"type": "http", "scheme": "bearer", "bearerFormat": "JWT"}},
    "schemas": {
      "ErrorMessage": {"type": "object", "properties": {"error": {"type": "string"}}, "required": ["error"]}
    }
  },
  "security": [{"bearer": []}]
})";

// Copies every member of `from` into `into`; a member both hold is an error, so two fragments
// can never describe the same operation or schema differently.
MaybeError MergeMembers(bj::object& into, const bj::object& from, std::string_view where) {
  for (const auto& [key, value] : from) {
    if (into.contains(key)) return Error(std::string(where) + " describes " + std::string(key) + " again");
    into[key] = value;
  }
  return std::nullopt;
}

MaybeError MergeFragment(bj::object& doc, std::string_view name, std::string_view text) {
  bj::error_code ec;
  bj::value parsed = bj::parse(text, ec);
  if (ec || !parsed.is_object()) return Error(std::string(name) + " is not a JSON object");
  const bj::object& fragment = parsed.as_object();
  for (const auto& [key, value] : fragment) {
    if (key != "paths" && key != "components") return Error(std::string(name) + ": unexpected key " + std::string(key));
    if (!value.is_object()) return Error(std::string(name) + ": " + std::string(key) + " is not an object");
  }
  if (const bj::value* paths = fragment.if_contains("paths")) {
    bj::object& into = doc["paths"].as_object();
    for (const auto& [path, item] : paths->as_object()) {
      if (!item.is_object()) return Error(std::string(name) + ": path " + std::string(path) + " is not an object");
      bj::value& target = into[path];
      if (target.is_null()) target = bj::object();
      if (auto e = MergeMembers(target.as_object(), item.as_object(), std::string(name) + " " + std::string(path)))
        return e;
    }
  }
  if (const bj::value* components = fragment.if_contains("components")) {
    bj::object& into = doc["components"].as_object();
    for (const auto& [section, members] : components->as_object()) {
      if (!members.is_object()) return Error(std::string(name) + ": components." + std::string(section));
      bj::value& target = into[section];
      if (target.is_null()) target = bj::object();
      if (auto e = MergeMembers(target.as_object(), members.as_object(), std::string(name))) return e;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> BuildOpenApi(std::span<const std::pair<std::string_view, std::string_view>> fragments) {
  bj::value doc = bj::parse(kBase);
  for (const auto& [name, text] : fragments) {
    if (auto e = MergeFragment(doc.as_object(), name, text)) return std::unexpected(*e);
  }
  return bj::serialize(doc);
}

const std::string& OpenApiDocument() {
  static const std::string document = [] {
    auto built = BuildOpenApi(OpenApiFragments());
    // A broken fragment fails the document's test; the service still answers with what it can.
    return built ? std::move(*built) : std::string(kBase);
  }();
  return document;
}

}  // namespace nookery::docs
