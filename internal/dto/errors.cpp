/*
 * Each Write appends one body to the caller's writer, and each ToJson runs the matching Write on
 * its own writer and takes the text.
 */
#include "internal/dto/errors.hpp"

namespace nookery::dto {

void Write(json::Writer& w, const ErrorResponse& r) { w.BeginObject().Key<"error">().String(r.error).EndObject(); }

void Write(json::Writer& w, const EmptyResponse&) { w.BeginObject().EndObject(); }

void Write(json::Writer& w, const ValidateErrorResponse& r) {
  w.BeginObject().Key<"field">().String(r.field).Key<"tag">().String(r.tag).Key<"value">().String(r.value).EndObject();
}

void Write(json::Writer& w, const std::vector<ValidateErrorResponse>& list) {
  w.BeginArray();
  for (const auto& r : list) Write(w, r);
  w.EndArray();
}

std::string ToJson(const ErrorResponse& r) {
  // {"error":""} is 12 characters without the message.
  json::Writer w(r.error.size() + 12);
  Write(w, r);
  return w.Take();
}

std::string ToJson(const EmptyResponse& r) {
  json::Writer w;
  Write(w, r);
  return w.Take();
}

std::string ToJson(const std::vector<ValidateErrorResponse>& list) {
  // Keys and punctuation take 32 characters an entry, leaving 32 for its texts; the 2 are the
  // brackets.
  json::Writer w(list.size() * 64 + 2);
  Write(w, list);
  return w.Take();
}

}  // namespace nookery::dto
