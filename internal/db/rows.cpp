/*
 * Carries values to and from PostgreSQL: parameters are written as text with a type where one is
 * known, and result cells are read in text or binary format. Rows owns the libpq result, and cells
 * are views into it, so they must not outlive it. A Row getter finds its cell with Locate, then
 * converts it or builds an error naming the column. Scanner walks the columns of one row from left
 * to right, decodes the expected formats itself and hands the rest to the Row getters. Its first
 * error sticks, and later reads then do nothing.
 */
#include "internal/db/rows.hpp"

#include <libpq-fe.h>

#include <utility>

#include "internal/db/encoding.hpp"

namespace nookery::db {

namespace {
// Object ids of PostgreSQL's built-in types, which are the same in every database.
constexpr unsigned kBoolOid = 16;
constexpr unsigned kInt8Oid = 20;
constexpr unsigned kInt2Oid = 21;
constexpr unsigned kInt4Oid = 23;
constexpr unsigned kTimestampOid = 1114;
constexpr unsigned kTimestamptzOid = 1184;
}  // namespace

// ---- Param ----

Param Param::Null() { return Param(); }

// The number travels as decimal text, but with its type declared as int8.
Param Param::Int(int64_t value) {
  Param p;
  p.value_ = std::to_string(value);
  p.type_oid_ = kInt8Oid;
  return p;
}

// No type is set here, unlike for integers and timestamps.
Param Param::Text(std::string value) {
  Param p;
  p.value_ = std::move(value);
  return p;
}

// The text carries its own offset, so the point in time does not depend on the time zone of the
// database session.
Param Param::Timestamp(const Instant& value) {
  Param p;
  p.value_ = encoding::TimestampText(value);
  p.type_oid_ = kTimestamptzOid;
  return p;
}

// An absent number still declares int8 and leaves value_ as a new Param has it, so the parameter
// has the same type with or without a value.
Param Param::NullableInt(const std::optional<int64_t>& value) {
  if (value) return Int(*value);
  Param p;
  p.type_oid_ = kInt8Oid;
  return p;
}

// ---- Rows ----

Rows::Rows() = default;
// Takes over the result, which the destructor clears. Type and format are the same for a whole
// column, so they are fetched once here and Locate need not ask libpq again for each cell. A null
// result is accepted and leaves the other members at their defaults.
Rows::Rows(void* pg_result) : result_(pg_result) {
  const auto* result = static_cast<const PGresult*>(pg_result);
  if (result == nullptr) return;
  size_ = PQntuples(result);
  columns_.resize(static_cast<size_t>(PQnfields(result)));
  for (int c = 0; c < columns(); ++c) {
    columns_[static_cast<size_t>(c)] = {static_cast<unsigned>(PQftype(result, c)), PQfformat(result, c) == 1};
  }
}
// PQclear ignores null, so a moved-from or empty Rows can be destroyed as well.
Rows::~Rows() { PQclear(static_cast<PGresult*>(result_)); }
// The source is left with a null result and size 0, so exactly one object clears the result.
Rows::Rows(Rows&& other) noexcept
    : result_(std::exchange(other.result_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      columns_(std::exchange(other.columns_, {})) {}
// The result held so far is cleared before the new one is taken. Without the self check, assigning
// an object to itself would free the result and then keep the pointer to it.
Rows& Rows::operator=(Rows&& other) noexcept {
  if (this != &other) {
    PQclear(static_cast<PGresult*>(result_));
    result_ = std::exchange(other.result_, nullptr);
    size_ = std::exchange(other.size_, 0);
    columns_ = std::exchange(other.columns_, {});
  }
  return *this;
}
int Rows::size() const { return size_; }

// ---- Row ----

namespace {

std::string ColumnName(const PGresult* result, int column) {
  // PQfname gives null for a column number out of range, and a std::string must not be built from
  // that.
  const char* name = PQfname(result, column);
  return name != nullptr ? name : "";
}

Error ScanError(const PGresult* result, int column, const std::string& detail) {
  return Error("sql: Scan error on column index " + std::to_string(column) + ", name \"" +
               ColumnName(result, column) + "\": " + detail);
}

// One cell: its bytes (nullopt for NULL), and whether they are in the binary format.
struct Cell {
  // Kept so that ScanError can look up the column's name.
  const PGresult* result = nullptr;
  // Points into the result's own memory; nothing is copied until a reader stores the value.
  std::optional<std::string_view> value;
  bool binary = false;
  unsigned type = 0;
};

// Fills `cell`; false when the row or column is not there (Missing says which). Every cell of a
// list passes here, so the common case builds nothing it does not need.
bool Locate(const Rows& rows, int row, int column, Cell& cell) {
  // The range is checked before libpq is asked about the cell, so Missing can build the error from
  // the same indexes.
  if (row < 0 || row >= rows.size() || column < 0 || column >= rows.columns()) return false;
  const auto* result = static_cast<const PGresult*>(rows.pg_result());
  const Rows::Column& shape = rows.column(column);
  cell.result = result;
  cell.binary = shape.binary;
  cell.type = shape.type;
  // A NULL has length 0, so only an empty cell needs asking whether it is NULL.
  const int length = PQgetlength(result, row, column);
  // An empty string has length 0 but is not NULL, so it yields an empty view. For a NULL, value is
  // left as it was, which is why callers pass a fresh Cell.
  if (length > 0 || !PQgetisnull(result, row, column)) {
    cell.value.emplace(PQgetvalue(result, row, column), static_cast<size_t>(length));
  }
  return true;
}

Error Missing(const Rows& rows, int row, int column) {
  // Meant for use after Locate has returned false: the row is tested first, and if it exists the
  // column must be at fault.
  if (row < 0 || row >= rows.size()) return Error("sql: row index " + std::to_string(row) + " out of range");
  return Error("sql: column index " + std::to_string(column) + " out of range; have " +
               std::to_string(rows.columns()) + " columns");
}

bool IsIntType(unsigned type) { return type == kInt8Oid || type == kInt4Oid || type == kInt2Oid; }
bool IsTimestampType(unsigned type) { return type == kTimestamptzOid || type == kTimestampOid; }
// text, varchar, char, name and json arrive as their bytes
bool IsTextType(unsigned type) { return type == 25 || type == 1043 || type == 1042 || type == 19 || type == 114; }

// Covers a type that does not fit and also a fitting type whose bytes cannot be decoded, such as
// an integer of 3 bytes.
Error UnsupportedBinary(const Cell& cell, int column, const char* wanted) {
  return ScanError(cell.result, column,
                   "cannot read a binary cell of type " + std::to_string(cell.type) + " as " + wanted);
}

// A cell's value as text, whatever its format.
Result<std::string> TextOf(const Cell& cell, int column) {
  // The caller must have ruled out NULL, since value is dereferenced unchecked. Cells in text
  // format pass as they are, whatever their type.
  if (!cell.binary) return std::string(*cell.value);
  // A binary boolean is one byte; "t" and "f" are what the server writes in text format, so both
  // formats read alike.
  if (cell.type == kBoolOid) return std::string(!cell.value->empty() && (*cell.value)[0] != 0 ? "t" : "f");
  if (IsIntType(cell.type)) {
    // An integer of odd length falls through to the error at the end.
    if (auto v = encoding::BinaryInt(*cell.value)) return std::to_string(*v);
  }
  if (IsTextType(cell.type)) return std::string(*cell.value);
  return std::unexpected(UnsupportedBinary(cell, column, "text"));
}

}  // namespace

namespace {

// A non-NULL cell as an integer, whatever its format.
Result<int64_t> IntOf(const Cell& cell, int column) {
  if (cell.binary) {
    // The type is checked as well as the length, because an 8-byte timestamp would otherwise pass
    // for an integer.
    std::optional<int64_t> v = IsIntType(cell.type) ? encoding::BinaryInt(*cell.value) : std::nullopt;
    if (!v) return std::unexpected(UnsupportedBinary(cell, column, "int64"));
    return *v;
  }
  int64_t value = 0;
  // The whole cell must be a number within int64, so "1.5" and "" end in the error.
  if (!encoding::ParseInt(*cell.value, value)) {
    return std::unexpected(ScanError(cell.result, column, "converting driver.Value type string (\"" +
                                                              std::string(*cell.value) +
                                                              "\") to a int64: invalid syntax"));
  }
  return value;
}

}  // namespace

// NULL is an error here; columns that may hold it are read with NullableInt.
Result<int64_t> Row::Int(int column) const {
  Cell cell;
  if (!Locate(*rows_, index_, column, cell)) return std::unexpected(Missing(*rows_, index_, column));
  if (!cell.value) return std::unexpected(ScanError(cell.result, column, "converting NULL to int64 is unsupported"));
  return IntOf(cell, column);
}

Result<std::optional<int64_t>> Row::NullableInt(int column) const {
  Cell cell;
  if (!Locate(*rows_, index_, column, cell)) return std::unexpected(Missing(*rows_, index_, column));
  // NULL is a success holding an empty optional, distinct from the error for a missing column.
  if (!cell.value) return std::optional<int64_t>();
  auto value = IntOf(cell, column);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<int64_t>(*value);
}

Result<std::string> Row::Text(int column) const {
  Cell cell;
  if (!Locate(*rows_, index_, column, cell)) return std::unexpected(Missing(*rows_, index_, column));
  if (!cell.value) {
    return std::unexpected(ScanError(cell.result, column, "converting NULL to string is unsupported"));
  }
  return TextOf(cell, column);
}

Result<std::optional<std::string>> Row::NullableText(int column) const {
  Cell cell;
  if (!Locate(*rows_, index_, column, cell)) return std::unexpected(Missing(*rows_, index_, column));
  if (!cell.value) return std::optional<std::string>();
  // An unreadable cell stays an error and is not turned into an absent value.
  auto text = TextOf(cell, column);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

// Both formats give an instant in UTC; an offset in the text only shifts the time and is not kept.
Result<Instant> Row::Timestamp(int column) const {
  Cell cell;
  if (!Locate(*rows_, index_, column, cell)) return std::unexpected(Missing(*rows_, index_, column));
  if (!cell.value) {
    return std::unexpected(ScanError(cell.result, column, "converting NULL to time.Time is unsupported"));
  }
  if (cell.binary) {
    // Infinity, a wrong type and a wrong length all end up as nullopt and share one error.
    std::optional<SysMicros> utc = IsTimestampType(cell.type) ? encoding::BinaryTimestamp(*cell.value) : std::nullopt;
    if (!utc) return std::unexpected(UnsupportedBinary(cell, column, "a timestamp"));
    return Instant(*utc);
  }
  auto utc = encoding::ParseTimestamp(*cell.value);
  if (!utc) {
    return std::unexpected(
        ScanError(cell.result, column, "cannot read \"" + std::string(*cell.value) + "\" as a timestamp"));
  }
  return Instant(*utc);
}

// ---- Scanner ----

template <typename T, typename Read>
Scanner& Scanner::Take(T& out, Read read) {
  // After an error neither the column nor out changes, so a chain of reads can be checked once at
  // its end. The column is stepped past even when its read fails.
  if (err_) return *this;
  auto value = read(column_++);
  if (!value) {
    err_ = value.error();
  } else {
    out = std::move(*value);
  }
  return *this;
}

// Each reader takes the cell directly when it is in the expected format and type, and otherwise
// leaves it to the Row getter of the same name (a NULL, a text cell, a wrong type, a bad length,
// a missing column), which reads it the slow way or builds the error.

Scanner& Scanner::Int(int64_t& out) {
  if (err_) return *this;
  Cell cell;
  // Only a binary integer is decoded here; a NULL goes on to Row::Int, which refuses it.
  if (Locate(*row_.rows_, row_.index_, column_, cell) && cell.value && cell.binary && IsIntType(cell.type)) {
    if (const auto v = encoding::BinaryInt(*cell.value)) {
      out = *v;
      return Advance();
    }
  }
  return Take(out, [this](int c) { return row_.Int(c); });
}

Scanner& Scanner::NullableInt(std::optional<int64_t>& out) {
  if (err_) return *this;
  Cell cell;
  if (Locate(*row_.rows_, row_.index_, column_, cell)) {
    if (!cell.value) {
      // Resetting matters when the caller reuses out for several rows, as the value of an earlier
      // row would otherwise remain.
      out.reset();
      return Advance();
    }
    if (cell.binary && IsIntType(cell.type)) {
      if (const auto v = encoding::BinaryInt(*cell.value)) {
        out = *v;
        return Advance();
      }
    }
  }
  return Take(out, [this](int c) { return row_.NullableInt(c); });
}

Scanner& Scanner::Text(std::string& out) {
  if (err_) return *this;
  Cell cell;
  // In text format any type will do, since its bytes already are the text. Binary booleans and
  // integers go through Row::Text, which spells them out.
  if (Locate(*row_.rows_, row_.index_, column_, cell) && cell.value && (!cell.binary || IsTextType(cell.type))) {
    out.assign(*cell.value);
    return Advance();
  }
  return Take(out, [this](int c) { return row_.Text(c); });
}

Scanner& Scanner::NullableText(std::optional<std::string>& out) {
  if (err_) return *this;
  Cell cell;
  if (Locate(*row_.rows_, row_.index_, column_, cell)) {
    if (!cell.value) {
      out.reset();
      return Advance();
    }
    // The same rule as in Text, with NULL already dealt with above.
    if (!cell.binary || IsTextType(cell.type)) {
      out.emplace(*cell.value);
      return Advance();
    }
  }
  return Take(out, [this](int c) { return row_.NullableText(c); });
}

Scanner& Scanner::Timestamp(Instant& out) {
  if (err_) return *this;
  Cell cell;
  // Timestamps in text format are parsed by Row::Timestamp instead.
  if (Locate(*row_.rows_, row_.index_, column_, cell) && cell.value && cell.binary && IsTimestampType(cell.type)) {
    if (const auto utc = encoding::BinaryTimestamp(*cell.value)) {
      out = Instant(*utc);
      return Advance();
    }
  }
  return Take(out, [this](int c) { return row_.Timestamp(c); });
}

// The id is taken with Int, so a NULL id is an error and never reads as 0.
Result<int64_t> ReadId(const Result<Rows>& rows) {
  return ReadOne<int64_t>(rows, [](Scanner& s, int64_t& id) { s.Int(id); });
}

}  // namespace nookery::db
