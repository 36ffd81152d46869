/*
 * Sends statements on the caller's transaction or the pool, and reads result columns by position
 * into typed fields. Exec chooses the route, and ExecWrite builds on it but keeps just the error.
 * Scanner's typed readers go through Take, which advances the column and remembers the first
 * failure.
 */
#include "internal/repositories/query.hpp"

#include <span>

namespace nookery::repositories::detail {

Result<db::Rows> Exec(db::Pool& pool, db::Transaction* tx, std::string_view sql,
                      std::initializer_list<db::Param> params) {
  // The span does not own the parameters; they live in the caller's list, which outlasts this
  // call.
  std::span<const db::Param> bound(params.begin(), params.size());
  if (tx != nullptr) return tx->Query(sql, bound);
  return pool.Query(sql, bound);
}

// Has no transaction parameter, so it cannot see a caller's uncommitted writes.
Result<db::Rows> ExecPrepared(db::Pool& pool, std::string_view sql, std::initializer_list<db::Param> params) {
  return pool.QueryPrepared(sql, std::span<const db::Param>(params.begin(), params.size()));
}

MaybeError ExecWrite(db::Pool& pool, db::Transaction* tx, std::string_view sql,
                     std::initializer_list<db::Param> params) {
  // A statement that matched no rows also counts as success, as the result is dropped.
  auto rows = Exec(pool, tx, sql, params);
  if (!rows) return rows.error();
  return std::nullopt;
}

Result<db::Transaction> BeginTx(db::Pool& pool, db::IsolationLevel level) { return pool.Begin(level); }

MaybeError CommitTx(db::Transaction* tx) {
  if (tx == nullptr) return Error("empty transaction");
  return tx->Commit();
}

// Chained calls go on after a failure but do nothing: if column 1 of 3 fails, column 0 is stored
// and the other two targets keep their values. Defining the template here suffices because its
// callers are in this file.
template <typename T, typename Read>
Scanner& Scanner::Take(T& out, Read read) {
  if (err_) return *this;
  auto value = read(column_++);
  if (!value) {
    err_ = value.error();
  } else {
    out = std::move(*value);
  }
  return *this;
}

Scanner& Scanner::Int(int64_t& out) {
  return Take(out, [this](int c) { return row_.Int(c); });
}
Scanner& Scanner::NullableInt(std::optional<int64_t>& out) {
  return Take(out, [this](int c) { return row_.NullableInt(c); });
}
Scanner& Scanner::Text(std::string& out) {
  return Take(out, [this](int c) { return row_.Text(c); });
}
Scanner& Scanner::NullableText(std::optional<std::string>& out) {
  return Take(out, [this](int c) { return row_.NullableText(c); });
}
Scanner& Scanner::Timestamp(Instant& out) {
  return Take(out, [this](int c) { return row_.Timestamp(c); });
}

// Reads column 0 of the first row, so it also suits a single count.
Result<int64_t> ReadId(const Result<db::Rows>& rows) {
  return ReadOne<int64_t>(rows, [](Scanner& s, int64_t& id) { s.Int(id); });
}

}  // namespace nookery::repositories::detail
