#pragma once
// Error texts that clients and operators already know word for word.
//
// Clients of the API (and operators searching the log) match on these texts word for word, so they
// keep their wording, their prefixes ("strconv.", "sql:", "json:") and their type
// names (int64, float64) even where a plain sentence would read better. New failures get plain
// sentences; none of these changes. Quoting stays with the caller, as each site quotes its own way.

#include <string>
#include <string_view>

namespace nookery::compat {

// A whole number that is not one, or too large for 64 bits; `quoted` is the text in double quotes.
inline std::string IntSyntax(std::string_view quoted) {
  return "strconv.ParseInt: parsing " + std::string(quoted) + ": invalid syntax";
}
inline std::string IntRange(std::string_view quoted) {
  return "strconv.ParseInt: parsing " + std::string(quoted) + ": value out of range";
}

// A one-row look-up that found none.
inline constexpr std::string_view kNoRows = "sql: no rows in result set";
inline constexpr std::string_view kTransactionDone = "sql: transaction has already been committed or rolled back";
inline std::string ScanError(int column, std::string_view name, std::string_view detail) {
  return "sql: Scan error on column index " + std::to_string(column) + ", name \"" + std::string(name) +
         "\": " + std::string(detail);
}
inline std::string RowOutOfRange(int row) { return "sql: row index " + std::to_string(row) + " out of range"; }
inline std::string ColumnOutOfRange(int column, int have) {
  return "sql: column index " + std::to_string(column) + " out of range; have " + std::to_string(have) +
         " columns";
}

// JSON bodies: broken syntax, and a value of the wrong kind.
inline constexpr std::string_view kUnexpectedEnd = "unexpected end of JSON input";
// `quoted_char` as the scanner quotes it ('x'), `context` such as "looking for beginning of value".
inline std::string InvalidCharacter(std::string_view quoted_char, std::string_view context) {
  return "invalid character " + std::string(quoted_char) + " " + std::string(context);
}
// `kind` is what was sent ("string", "number 1e999"), `type` what was wanted ("ThingSchedule", "float64").
inline std::string CannotUnmarshal(std::string_view kind, std::string_view type) {
  return "json: cannot unmarshal " + std::string(kind) + " into value of type " + std::string(type);
}
// A member of a record: «... into struct field AddPlaceRequest.title of type string».
inline std::string CannotUnmarshalField(std::string_view kind, std::string_view record, std::string_view key,
                                        std::string_view type) {
  return "json: cannot unmarshal " + std::string(kind) + " into struct field " + std::string(record) + "." +
         std::string(key) + " of type " + std::string(type);
}

// Dates in bodies: the layout names each element by the reference date it stands for.
inline constexpr std::string_view kTimeLayout = "2006-01-02T15:04:05Z07:00";
// The arguments already in double quotes.
inline std::string TimeCannotParse(std::string_view quoted_text, std::string_view quoted_layout,
                                   std::string_view quoted_rest, std::string_view quoted_element) {
  return "parsing time " + std::string(quoted_text) + " as " + std::string(quoted_layout) + ": cannot parse " +
         std::string(quoted_rest) + " as " + std::string(quoted_element);
}
inline std::string TimeExtraText(std::string_view quoted_text, std::string_view quoted_layout,
                                 std::string_view quoted_extra) {
  return "parsing time " + std::string(quoted_text) + " as " + std::string(quoted_layout) + ": extra text: " +
         std::string(quoted_extra);
}
// `what` such as "month" or "time zone offset".
inline std::string TimeOutOfRange(std::string_view quoted_text, std::string_view what) {
  return "parsing time " + std::string(quoted_text) + ": " + std::string(what) + " out of range";
}

}  // namespace nookery::compat
