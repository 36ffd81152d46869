#pragma once
// Error values passed beside results across every module of the service.
//
// One type covers the three kinds that callers tell apart:
//  - a plain error with a text (any failure; answered as 500 when it reaches the error handler),
//  - an HttpError that carries the status to answer with (its text, or a ready JSON body),
//  - a database error that carries the server's SQLSTATE, and the "no rows" error of one-row lookups;
//    either may be marked unavailable: the database is away for now, not at fault.

#include "internal/core/compat_texts.hpp"
#include "internal/core/expected_compat.hpp"
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace nookery {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }

  // Status for an HttpError, 0 for every other kind.
  int http_status() const { return http_status_; }
  bool is_http() const { return http_status_ != 0; }
  // The message is a ready JSON body, answered as it is (the validation list of a 400).
  bool is_json_body() const { return json_body_; }

  // Five-character SQLSTATE when the PostgreSQL server itself reported the error, else empty.
  const std::string& sqlstate() const { return sqlstate_; }

  bool is_no_rows() const { return no_rows_; }

  // The database could not be reached or went away under the statement (refused, lost, shutting
  // down or starting up): answered 503, the client may try again.
  bool is_unavailable() const { return unavailable_; }

  // The server refused a write for a broken constraint: a duplicate key (SQLSTATE 23505), or a
  // reference to a row that is not there or a row still referred to (23503).
  bool is_unique_violation() const { return sqlstate_ == "23505"; }
  bool is_foreign_key_violation() const { return sqlstate_ == "23503"; }

  static Error Http(int status, std::string message);
  static Error HttpJson(int status, std::string json_body);
  static Error Database(std::string sqlstate, std::string message);
  static Error NoRows();
  static Error Unavailable(Error cause);

 private:
  std::string message_;
  int http_status_ = 0;
  std::string sqlstate_;
  bool no_rows_ = false;
  bool json_body_ = false;
  bool unavailable_ = false;
};

// The standard reason phrase of a status ("Forbidden" for 403), empty for an unknown status.
std::string_view ReasonPhrase(int status);

// An error answered with the given status; an empty message is answered as {}.
inline Error HttpError(int status, std::string message) { return Error::Http(status, std::move(message)); }
// Made from a status alone: the message is the reason phrase.
inline Error HttpError(int status) { return Error::Http(status, std::string(ReasonPhrase(status))); }

inline constexpr std::string_view kNoRowsMessage = compat::kNoRows;

// What handlers and middleware return: nothing when they answered, or the error to answer.
using MaybeError = std::optional<Error>;

template <typename T>
using Result = std::expected<T, Error>;

// What escaped a handler or a layer as an exception, as the error to answer: an Error as it is,
// another exception by its what(), anything else as "unknown panic".
Error FromException(std::exception_ptr thrown);

}  // namespace nookery
