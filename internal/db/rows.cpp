/*
 * Turns C++ values into statement arguments, kept as text with a type number, and reads typed
 * values back out of a libpq result. The getters of Row first call Locate, which checks the bounds
 * and returns a view of the cell with its format and type, then convert it by the text or the
 * binary path. Scanner feeds those getters one column after another, and ReadId builds on it. Rows
 * owns the PGresult while a Row and the cells found through it only point into it, so the Rows
 * object must stay in place and alive while they are used.
 */
#include "internal/db/rows.hpp"

#include <libpq-fe.h>

#include <utility>

#include "internal/db/encoding.hpp"

namespace nookery::db {

namespace {
constexpr unsigned kBoolOid = 16;
constexpr unsigned kInt8Oid = 20;
constexpr unsigned kInt2Oid = 21;
constexpr unsigned kInt4Oid = 23;
constexpr unsigned kTimestampOid = 1114;
constexpr unsigned kTimestamptzOid = 1184;
}  // namespace

// ---- Param ----

Param Param::Null() { return Param(); }

Param Param::Int(int64_t value) {
  Param p;
  p.value_ = std::to_string(value);
  p.type_oid_ = kInt8Oid;
  return p;
}

// The type number stays 0, which leaves the type for the server to infer; Int and Timestamp name
// theirs.
Param Param::Text(std::string value) {
  Param p;
  p.value_ = std::move(value);
  return p;
}

Param Param::Timestamp(const Instant& value) {
  Param p;
  p.value_ = encoding::TimestampText(value);
  p.type_oid_ = kTimestamptzOid;
  return p;
}

Param Param::NullableInt(const std::optional<int64_t>& value) {
  if (value) return Int(*value);
  // An absent number still carries the int8 type, unlike Null(), so the statement sees the same
  // argument type whether or not there is a value.
  Param p;
  p.type_oid_ = kInt8Oid;
  return p;
}

// ---- Rows ----

Rows::Rows() = default;
// Takes ownership of the result, which the destructor clears; null is allowed and behaves as an
// empty result.
Rows::Rows(void* pg_result) : result_(pg_result) {}
Rows::~Rows() { PQclear(static_cast<PGresult*>(result_)); }
// The source is left with null, so only one of the two objects clears the result; PQclear does
// nothing on null.
Rows::Rows(Rows&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}
Rows& Rows::operator=(Rows&& other) noexcept {
  // Without this test a self-assignment would clear the result and then keep the pointer to it.
  if (this != &other) {
    PQclear(static_cast<PGresult*>(result_));
    result_ = std::exchange(other.result_, nullptr);
  }
  return *this;
}
int Rows::size() const { return result_ == nullptr ? 0 : PQntuples(static_cast<const PGresult*>(result_)); }

// ---- Row ----

namespace {

std::string ColumnName(const PGresult* result, int column) {
  // PQfname returns null for a column number out of range, and a std::string must not be built
  // from null.
  const char* name = PQfname(result, column);
  return name != nullptr ? name : "";
}

Error ScanError(const PGresult* result, int column, const std::string& detail) {
  return Error("sql: Scan error on column index " + std::to_string(column) + ", name \"" +
               ColumnName(result, column) + "\": " + detail);
}

// One cell: its bytes (nullopt for NULL), and whether they are in the binary format.
struct Cell {
  const PGresult* result;
  // Points into the result's memory instead of copying, so it ends with the PGresult.
  std::optional<std::string_view> value;
  bool binary;
  unsigned type;
};

// An error for a row or column that is not there.
Result<Cell> Locate(const void* pg_result, int row, int column) {
  const auto* result = static_cast<const PGresult*>(pg_result);
  if (result == nullptr || row < 0 || row >= PQntuples(result)) {
    return std::unexpected(Error("sql: row index " + std::to_string(row) + " out of range"));
  }
  if (column < 0 || column >= PQnfields(result)) {
    return std::unexpected(Error("sql: column index " + std::to_string(column) + " out of range; have " +
                                 std::to_string(PQnfields(result)) + " columns"));
  }
  Cell cell{result, std::nullopt, PQfformat(result, column) == 1, static_cast<unsigned>(PQftype(result, column))};
  // PQgetvalue gives an empty string for NULL, so only this check tells NULL from an empty text.
  // The length comes from PQgetlength because binary cells may contain zero bytes.
  if (!PQgetisnull(result, row, column)) {
    cell.value.emplace(PQgetvalue(result, row, column), static_cast<size_t>(PQgetlength(result, row, column)));
  }
  return cell;
}

bool IsIntType(unsigned type) { return type == kInt8Oid || type == kInt4Oid || type == kInt2Oid; }
bool IsTimestampType(unsigned type) { return type == kTimestamptzOid || type == kTimestampOid; }

Error UnsupportedBinary(const Cell& cell, int column, const char* wanted) {
  return ScanError(cell.result, column,
                   "cannot read a binary cell of type " + std::to_string(cell.type) + " as " + wanted);
}

// A cell's value as text, whatever its format.
Result<std::string> TextOf(const Cell& cell, int column) {
  // Callers must have ruled out NULL, since the value is dereferenced unchecked from here on.
  if (!cell.binary) return std::string(*cell.value);
  // Gives the same "t" or "f" that the server writes for a boolean in text format.
  if (cell.type == kBoolOid) return std::string(!cell.value->empty() && (*cell.value)[0] != 0 ? "t" : "f");
  if (IsIntType(cell.type)) {
    // A cell whose bytes do not decode falls through to the error at the end.
    if (auto v = encoding::BinaryInt(*cell.value)) return std::to_string(*v);
  }
  // text, varchar, char, name and json arrive as their bytes
  if (cell.type == 25 || cell.type == 1043 || cell.type == 1042 || cell.type == 19 || cell.type == 114) {
    return std::string(*cell.value);
  }
  return std::unexpected(UnsupportedBinary(cell, column, "text"));
}

}  // namespace

Result<int64_t> Row::Int(int column) const {
  auto cell = Locate(rows_->pg_result(), index_, column);
  if (!cell) return std::unexpected(std::move(cell.error()));
  if (!cell->value) return std::unexpected(ScanError(cell->result, column, "converting NULL to int64 is unsupported"));
  if (cell->binary) {
    // The type is checked before decoding because the width alone proves nothing: a binary
    // timestamp also has eight bytes and would pass as a number.
    std::optional<int64_t> v = IsIntType(cell->type) ? encoding::BinaryInt(*cell->value) : std::nullopt;
    if (!v) return std::unexpected(UnsupportedBinary(*cell, column, "int64"));
    return *v;
  }
  int64_t value = 0;
  // In text format the column's type is not looked at, only its characters: "42" from a text
  // column reads as 42, while "42a" is an error.
  if (!encoding::ParseInt(*cell->value, value)) {
    return std::unexpected(ScanError(cell->result, column, "converting driver.Value type string (\"" +
                                                               std::string(*cell->value) +
                                                               "\") to a int64: invalid syntax"));
  }
  return value;
}

Result<std::optional<int64_t>> Row::NullableInt(int column) const {
  auto cell = Locate(rows_->pg_result(), index_, column);
  if (!cell) return std::unexpected(std::move(cell.error()));
  if (!cell->value) return std::optional<int64_t>();
  // NULL is settled above, so Int's own NULL error cannot arise here; its conversion errors pass
  // through.
  auto value = Int(column);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<int64_t>(*value);
}

Result<std::string> Row::Text(int column) const {
  auto cell = Locate(rows_->pg_result(), index_, column);
  if (!cell) return std::unexpected(std::move(cell.error()));
  if (!cell->value) {
    return std::unexpected(ScanError(cell->result, column, "converting NULL to string is unsupported"));
  }
  return TextOf(*cell, column);
}

Result<std::optional<std::string>> Row::NullableText(int column) const {
  auto cell = Locate(rows_->pg_result(), index_, column);
  if (!cell) return std::unexpected(std::move(cell.error()));
  if (!cell->value) return std::optional<std::string>();
  auto text = TextOf(*cell, column);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

Result<Instant> Row::Timestamp(int column) const {
  auto cell = Locate(rows_->pg_result(), index_, column);
  if (!cell) return std::unexpected(std::move(cell.error()));
  if (!cell->value) {
    return std::unexpected(ScanError(cell->result, column, "converting NULL to time.Time is unsupported"));
  }
  if (cell->binary) {
    // Both timestamp types are accepted, and one without zone is taken as UTC, matching the text
    // path below.
    std::optional<SysMicros> utc = IsTimestampType(cell->type) ? encoding::BinaryTimestamp(*cell->value) : std::nullopt;
    if (!utc) return std::unexpected(UnsupportedBinary(*cell, column, "a timestamp"));
    return Instant(*utc);
  }
  auto utc = encoding::ParseTimestamp(*cell->value);
  if (!utc) {
    return std::unexpected(
        ScanError(cell->result, column, "cannot read \"" + std::string(*cell->value) + "\" as a timestamp"));
  }
  return Instant(*utc);
}

// ---- Scanner ----

template <typename T, typename Read>
Scanner& Scanner::Take(T& out, Read read) {
  // After a failure the later calls of a chain read nothing and leave their targets as they were.
  // If column 0 fails in s.Int(id).Text(name), name is untouched and error() reports column 0.
  if (err_) return *this;
  // The position moves on even when the read fails, so calls must follow the order of the
  // statement's column list.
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

Result<int64_t> ReadId(const Result<Rows>& rows) {
  // The id has to be the first column; an answer without rows becomes the no-rows error from
  // ReadOne.
  return ReadOne<int64_t>(rows, [](Scanner& s, int64_t& id) { s.Int(id); });
}

}  // namespace nookery::db
