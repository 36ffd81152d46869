#pragma once
// The three error bodies: {"error":"..."}, {}, and the list of failed validation rules.

#include <string>
#include <vector>

#include "internal/json/writer.hpp"

namespace nookery::dto {

struct ErrorResponse {
  std::string error;
};

// Also the success body of several endpoints.
struct EmptyResponse {};

struct ValidateErrorResponse {
  std::string field;  // «Record.Field», e.g. AddTagRequest.Title
  std::string tag;    // the failed rule, "required"
  std::string value;  // the rule's parameter, empty for "required"
};

void Write(json::Writer& w, const ErrorResponse& r);
void Write(json::Writer& w, const EmptyResponse& r);
void Write(json::Writer& w, const ValidateErrorResponse& r);
void Write(json::Writer& w, const std::vector<ValidateErrorResponse>& list);

std::string ToJson(const ErrorResponse& r);
std::string ToJson(const EmptyResponse& r);
std::string ToJson(const std::vector<ValidateErrorResponse>& list);

}  // namespace nookery::dto
