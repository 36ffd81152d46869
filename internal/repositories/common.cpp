/*
 * Tells a broken unique or foreign key constraint from other database failures by comparing the
 * SQLSTATE with PostgreSQL's codes; an empty MaybeError counts as neither.
 */
#include "internal/repositories/common.hpp"

namespace nookery::repositories {

namespace {
constexpr std::string_view kUniqueViolation = "23505";
constexpr std::string_view kForeignKeyViolation = "23503";
}  // namespace

bool IsDuplicateKeyError(const Error& err) { return err.sqlstate() == kUniqueViolation; }
bool IsDuplicateKeyError(const MaybeError& err) { return err && IsDuplicateKeyError(*err); }

bool IsFKViolationError(const Error& err) { return err.sqlstate() == kForeignKeyViolation; }
bool IsFKViolationError(const MaybeError& err) { return err && IsFKViolationError(*err); }

}  // namespace nookery::repositories
