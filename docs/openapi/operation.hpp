#pragma once
// The description of one API operation, named by its route row's operation id. The schemas an
// operation names are the records of internal/dto/schema.hpp; paths and path parameters come
// from the route itself, so only what the route row cannot say is written here.

#include <string_view>
#include <vector>

namespace nookery::docs {

// A schema is a record name, several joined by '|' (any one of them), or a JSON Schema text.
struct Answer {
  int status = 200;
  std::string_view schema;  // empty: no body
  std::string_view description;
  std::string_view media = "application/json";
};

struct Parameter {
  std::string_view name;
  std::string_view in;  // "query" or "header"
  std::string_view schema;
  bool required = false;
  std::string_view description = {};
};

struct Body {
  std::string_view media;
  std::string_view schema;
};

struct Operation {
  std::string_view id;
  std::string_view tag;
  std::string_view summary;
  std::string_view description = {};
  std::vector<Body> body = {};
  std::vector<Parameter> parameters = {};
  std::vector<Answer> answers = {};
  // Reached without a token (the guard lets it through, or it is served beside the API).
  bool open = false;
};

// The operations of each area.
std::vector<Operation> AuthOperations();
std::vector<Operation> PlaceOperations();
std::vector<Operation> ThingOperations();
std::vector<Operation> ImageOperations();
std::vector<Operation> TagOperations();
std::vector<Operation> ReminderOperations();
std::vector<Operation> SearchOperations();
std::vector<Operation> DetailsOperations();
std::vector<Operation> ServiceOperations();
// Every one of them.
std::vector<Operation> AllOperations();

// Texts several areas use.
inline constexpr std::string_view kError = "ErrorResponse";
inline constexpr std::string_view kEmpty = "EmptyResponse";
inline constexpr std::string_view kUnreadable =
    "The body cannot be read (not JSON, a value of the wrong type, another content type): the parser's text.";
inline constexpr Parameter kTimezone{"Timezone", "header", R"({"type":"string"})", false,
                                     "IANA zone name in which the answer's dates are written; UTC without it."};

}  // namespace nookery::docs
