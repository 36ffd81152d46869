// How the API document describes the error bodies of errors.hpp.

#include "internal/dto/schema.hpp"

namespace nookery::dto::schema {

std::vector<Record> ErrorRecords() {
  return {
      {"ErrorResponse", "A failure with a sentence (or the parser's text) saying what went wrong.",
       {{"error", "string"}}},
      {"EmptyResponse", "{}: a failure without a message, or the success of a write that answers nothing.", {}},
  };
}

}  // namespace nookery::dto::schema
