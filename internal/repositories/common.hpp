#pragma once
// Classification of database errors for the handlers that answer a broken constraint
// differently from any other failure.

#include "internal/core/error.hpp"

namespace nookery::repositories {

// True only for an error the PostgreSQL server sent with SQLSTATE 23505 (unique violation).
bool IsDuplicateKeyError(const Error& err);
bool IsDuplicateKeyError(const MaybeError& err);

// True only for an error the PostgreSQL server sent with SQLSTATE 23503 (foreign-key violation).
bool IsFKViolationError(const Error& err);
bool IsFKViolationError(const MaybeError& err);

}  // namespace nookery::repositories
