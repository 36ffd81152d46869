#pragma once
// What the API document says about each body: one Record per response body (kept in the
// <area>_schema.cpp beside the records that write it) and the request records read from their
// Fields(). The HTTP tests check every answer they get against these, so a record and its
// description cannot part ways unnoticed.
//
// A property's type is one of
//   "integer" (64-bit), "count" (a whole number >= 0), "string", "boolean", "number",
//   "date"    the 19-character date text the API writes ("2024-02-01 09:00:00"),
//   "Name"    another record, "Name[]" a list of them ("string[]" a list of texts),
//   "{...}"   any JSON Schema text, for what the words above cannot say.
// Every key is always written unless the property says kOptional; kNullable adds null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "internal/json/body.hpp"

namespace nookery::dto::schema {

enum Flag : unsigned { kPlain = 0, kNullable = 1u << 0, kOptional = 1u << 1 };

struct Property {
  std::string key;
  std::string type;
  unsigned flags = kPlain;
  std::string description = {};
};

struct Record {
  std::string name;
  std::string description;
  std::vector<Property> properties;
  // Set instead of properties: the whole JSON Schema text (a list, a choice of shapes).
  std::string json = {};
  // Keys beyond the properties: never in an answer, ignored in a request.
  bool closed = true;
};

// Every response body of the API, by area.
std::vector<Record> ErrorRecords();
std::vector<Record> UserRecords();
std::vector<Record> InventoryRecords();
std::vector<Record> SearchRecords();
std::vector<Record> DetailsRecords();
std::vector<Record> ServiceRecords();
// All of the above, then the request records with their validation lists.
std::vector<Record> AllRecords();

// The name of the validation list a request record's rules can answer: "<kName>Failures".
template <json::BodyRecord T>
std::string FailuresName() {
  return std::string(T::kName) + "Failures";
}

// A request record as its reader takes it: each field's key and kind, "required" as the rule
// checks it (a text must not be empty, a number not 0, an optional value not null).
template <json::BodyRecord T>
Record RequestRecord(std::string_view description = {}) {
  Record record{std::string(T::kName), std::string(description), {}, {}, false};
  for (const auto& f : T::Fields()) {
    const bool required = f.rule == json::Rule::kRequired;
    std::string type = std::visit(
        [&](auto member) -> std::string {
          using M = std::remove_cvref_t<decltype(T{}.*member)>;
          if constexpr (std::is_same_v<M, std::int64_t>)
            return required ? R"({"type":"integer","format":"int64","not":{"const":0}})" : "integer";
          else if constexpr (std::is_same_v<M, std::string>)
            return required ? R"({"type":"string","minLength":1})" : "string";
          else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>)
            return "integer";
          else
            return "string";
        },
        f.member);
    // An optional member takes null; a key left out keeps the default, which a rule refuses.
    unsigned flags = required ? kPlain : kOptional;
    if (std::holds_alternative<std::optional<std::int64_t> T::*>(f.member) ||
        std::holds_alternative<std::optional<std::string> T::*>(f.member)) {
      flags |= kNullable;
    }
    record.properties.push_back({std::string(f.key), std::move(type), flags, {}});
  }
  return record;
}

// The 400 list of a request record: one entry per failed "required" rule, in field order.
template <json::BodyRecord T>
Record FailuresRecord() {
  std::string fields;
  for (const auto& f : T::Fields()) {
    if (f.rule != json::Rule::kRequired) continue;
    if (!fields.empty()) fields += ',';
    fields += "\"" + std::string(T::kName) + "." + std::string(f.name) + "\"";
  }
  Record record{FailuresName<T>(), "The rules the body broke, in field order.", {}, {}, true};
  record.json = R"({"type":"array","minItems":1,"items":{"type":"object","properties":{"field":{"enum":[)" + fields +
                R"(]},"tag":{"const":"required"},"value":{"const":""}},"required":["field","tag","value"],)"
                R"("additionalProperties":false}})";
  return record;
}

}  // namespace nookery::dto::schema
