#pragma once
// What a write answers when the database refuses it for a reference to a row that is not there:
// the client named a place, parent or thing that does not exist, so it gets 400 with a sentence
// naming it, and nothing is logged or mailed as an internal error. Every other error passes as it is.

#include <cstdint>
#include <string>

#include "internal/core/error.hpp"

namespace nookery::services::inventory {

inline Error MissingReference(const Error& err, std::string what, int64_t id) {
  if (!err.is_foreign_key_violation()) return err;
  return HttpError(400, "The " + what + " " + std::to_string(id) + " does not exist.");
}

inline Error MissingParent(const Error& err, int64_t id) { return MissingReference(err, "parent place", id); }
inline Error MissingPlace(const Error& err, int64_t id) { return MissingReference(err, "place", id); }
inline Error MissingThing(const Error& err, int64_t id) { return MissingReference(err, "thing", id); }

}  // namespace nookery::services::inventory
