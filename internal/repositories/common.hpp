#pragma once
// Classification of database errors for the handlers that answer a broken constraint
// differently from any other failure; the same as the predicates on Error.

#include "internal/core/error.hpp"

namespace nookery::repositories {

inline bool IsDuplicateKeyError(const Error& err) { return err.is_unique_violation(); }
inline bool IsDuplicateKeyError(const MaybeError& err) { return err && err->is_unique_violation(); }

inline bool IsFKViolationError(const Error& err) { return err.is_foreign_key_violation(); }
inline bool IsFKViolationError(const MaybeError& err) { return err && err->is_foreign_key_violation(); }

}  // namespace nookery::repositories
