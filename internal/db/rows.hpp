#pragma once
// What goes to the server with a statement (Param) and what comes back (Rows, Row), and the
// readers that turn rows into records (Scanner, ReadList, ReadOne, ReadId).
//
// Texts go to the server untyped so that it infers their type from the statement. Results are
// read by column position; a NULL read into a non-nullable getter is an error.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/core/instant.hpp"

namespace nookery::db {

// One bound argument. The text "NOW()" bound to a timestamp column reads as the transaction's start.
class Param {
 public:
  static Param Null();
  static Param Int(int64_t value);
  static Param Text(std::string value);
  static Param Timestamp(const Instant& value);  // with its zone offset
  static Param NullableInt(const std::optional<int64_t>& value);

  bool is_null() const { return !value_.has_value(); }
  const std::string& value() const { return *value_; }
  unsigned type_oid() const { return type_oid_; }

 private:
  std::optional<std::string> value_;
  unsigned type_oid_ = 0;
};

class Rows;

// One row of a result; columns by position.
class Row {
 public:
  Result<int64_t> Int(int column) const;
  Result<std::optional<int64_t>> NullableInt(int column) const;
  Result<std::string> Text(int column) const;
  Result<std::optional<std::string>> NullableText(int column) const;
  Result<Instant> Timestamp(int column) const;  // a timestamptz column, read as an instant in UTC

 private:
  friend class Rows;
  friend class Scanner;
  Row(const Rows* rows, int index) : rows_(rows), index_(index) {}
  const Rows* rows_;
  int index_;
};

// The rows a statement returned; owns the libpq result.
class Rows {
 public:
  Rows();
  ~Rows();
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  int size() const;
  bool empty() const { return size() == 0; }
  Row operator[](int index) const { return Row(this, index); }

  // Implementation detail of the layer: wraps a PGresult*.
  explicit Rows(void* pg_result);
  void* pg_result() const { return result_; }

  // The result's shape, read once when it arrives: a list reads every cell, and asking libpq for
  // the counts and each column's format and type per cell cost more than reading the cells.
  struct Column {
    unsigned type = 0;
    bool binary = false;
  };
  int columns() const { return static_cast<int>(columns_.size()); }
  const Column& column(int index) const { return columns_[static_cast<size_t>(index)]; }

 private:
  void* result_ = nullptr;
  int size_ = 0;
  std::vector<Column> columns_;
};

// Reads the columns of one row left to right; the first failure sticks and ends the reading.
// A cell in the format and type the reader expects is read directly; any other goes through
// Row's getters, which also say what is wrong.
class Scanner {
 public:
  explicit Scanner(const Row& row) : row_(row) {}

  Scanner& Int(int64_t& out);
  Scanner& NullableInt(std::optional<int64_t>& out);
  Scanner& Text(std::string& out);
  Scanner& NullableText(std::optional<std::string>& out);
  Scanner& Timestamp(Instant& out);

  const MaybeError& error() const { return err_; }

 private:
  template <typename T, typename Read>
  Scanner& Take(T& out, Read read);
  Scanner& Advance() {
    ++column_;
    return *this;
  }

  const Row& row_;
  int column_ = 0;
  MaybeError err_;
};

// Every row into a new list; any failure discards the partial list.
template <typename T, typename Scan>
Result<std::vector<T>> ReadList(const Result<Rows>& rows, Scan scan) {
  if (!rows) return std::unexpected(rows.error());
  std::vector<T> out;
  out.reserve(static_cast<size_t>(rows->size()));
  for (int i = 0; i < rows->size(); ++i) {
    Row row = (*rows)[i];
    Scanner s(row);
    scan(s, out.emplace_back());
    if (s.error()) return std::unexpected(*s.error());
  }
  return out;
}

// The first row into a new record; further rows are ignored, none is the no-rows error.
template <typename T, typename Scan>
Result<T> ReadOne(const Result<Rows>& rows, Scan scan) {
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::unexpected(Error::NoRows());
  Row row = (*rows)[0];
  Scanner s(row);
  T record{};
  scan(s, record);
  if (s.error()) return std::unexpected(*s.error());
  return record;
}

// The id of "INSERT ... RETURNING id".
Result<int64_t> ReadId(const Result<Rows>& rows);

}  // namespace nookery::db
