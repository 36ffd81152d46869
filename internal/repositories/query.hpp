#pragma once
// What every repository does with a statement: send it on the pool or inside the caller's
// transaction, and read the rows by position into records.

#include <initializer_list>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/core/instant.hpp"
#include "internal/services/db/db.hpp"

namespace nookery::repositories::detail {

// Runs on the transaction when one is given, else on the pool as a single statement.
Result<db::Rows> Exec(db::Pool& pool, db::Transaction* tx, std::string_view sql,
                      std::initializer_list<db::Param> params = {});

// A read sent often, on the pool: prepared once per connection.
Result<db::Rows> ExecPrepared(db::Pool& pool, std::string_view sql, std::initializer_list<db::Param> params = {});

// A write whose rows are not looked at.
MaybeError ExecWrite(db::Pool& pool, db::Transaction* tx, std::string_view sql,
                     std::initializer_list<db::Param> params);

Result<db::Transaction> BeginTx(db::Pool& pool, db::IsolationLevel level);
MaybeError CommitTx(db::Transaction* tx);

// Reads the columns of one row left to right; the first failure sticks and ends the reading.
class Scanner {
 public:
  explicit Scanner(const db::Row& row) : row_(row) {}

  Scanner& Int(int64_t& out);
  Scanner& NullableInt(std::optional<int64_t>& out);
  Scanner& Text(std::string& out);
  Scanner& NullableText(std::optional<std::string>& out);
  Scanner& Timestamp(Instant& out);

  const MaybeError& error() const { return err_; }

 private:
  template <typename T, typename Read>
  Scanner& Take(T& out, Read read);

  const db::Row& row_;
  int column_ = 0;
  MaybeError err_;
};

// Every row into a new list; any failure discards the partial list.
template <typename T, typename Scan>
Result<std::vector<T>> ReadList(const Result<db::Rows>& rows, Scan scan) {
  if (!rows) return std::unexpected(rows.error());
  std::vector<T> out;
  out.reserve(static_cast<size_t>(rows->size()));
  for (int i = 0; i < rows->size(); ++i) {
    db::Row row = (*rows)[i];
    Scanner s(row);
    T record{};
    scan(s, record);
    if (s.error()) return std::unexpected(*s.error());
    out.push_back(std::move(record));
  }
  return out;
}

// The first row into a new record; further rows are ignored, none is the no-rows error.
template <typename T, typename Scan>
Result<T> ReadOne(const Result<db::Rows>& rows, Scan scan) {
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::unexpected(Error::NoRows());
  db::Row row = (*rows)[0];
  Scanner s(row);
  T record{};
  scan(s, record);
  if (s.error()) return std::unexpected(*s.error());
  return record;
}

// The id of "INSERT ... RETURNING id".
Result<int64_t> ReadId(const Result<db::Rows>& rows);

}  // namespace nookery::repositories::detail
