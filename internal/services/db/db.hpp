#pragma once
// The database pool and the thin layer over libpq that every repository uses.
//
// Statements are always sent with numbered parameters ($1, $2, ...) and bound values, never
// with text spliced in. Results are read by column position. Every error of the client or the
// server comes back as an Error value; a server-sent error carries its SQLSTATE.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/core/instant.hpp"
#include "internal/interfaces/env.hpp"

namespace nookery::db {

// One bound argument. Texts go to the server untyped so that it infers their type from the
// statement (the text "NOW()" bound to a timestamp column reads as the transaction's start).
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

// One row of a result; columns by position. A NULL read into a non-nullable getter is an error.
class Row {
 public:
  Result<int64_t> Int(int column) const;
  Result<std::optional<int64_t>> NullableInt(int column) const;
  Result<std::string> Text(int column) const;
  Result<std::optional<std::string>> NullableText(int column) const;
  Result<Instant> Timestamp(int column) const;  // a timestamptz column, read as an instant in UTC

 private:
  friend class Rows;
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

 private:
  void* result_ = nullptr;
};

struct PoolSettings {
  std::string conninfo;             // keyword/value connection string, values quoted
  int64_t max_open = 0;             // 0: unlimited
  int64_t max_idle = 2;             // never above max_open when that is set
  std::chrono::seconds max_lifetime{0};       // 0: unlimited
  std::chrono::seconds max_idle_lifetime{0};  // 0: unlimited
  // Longest wait for a connection to come free when max_open are in use; 0: unbounded.
  std::chrono::milliseconds acquire_timeout{5'000};
  // Set as the session's statement_timeout on every connection, and the pool waits for an
  // answer at most this long plus a short grace (a server that answers nothing at all, frozen or
  // cut off, is given up and its connection closed); 0: unbounded.
  std::chrono::milliseconds statement_timeout{10'000};
};

// A wait that ran out of time (no connection free, no answer in time, a statement the server
// cancelled for its timeout) also notes it on the calling thread (internal/core/deadline.hpp).

enum class IsolationLevel { ReadCommitted, RepeatableRead, Serializable };

class Pool;

// A transaction holds one connection from Begin until Commit. If it is destroyed without a
// successful Commit it is rolled back, so an abandoned transaction never keeps its connection
// idle in transaction or holds locks.
class Transaction {
 public:
  Transaction(Transaction&&) noexcept;
  Transaction& operator=(Transaction&&) noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Result<Rows> Query(std::string_view sql, std::span<const Param> params);
  MaybeError Commit();

  struct State;  // the held connection, defined by the pool
  explicit Transaction(std::unique_ptr<State> state);

 private:
  std::unique_ptr<State> state_;
};

// Safe for use from many threads at once.
class Pool {
 public:
  virtual ~Pool() = default;
  // Runs one statement on a connection borrowed for its duration (it commits by itself).
  virtual Result<Rows> Query(std::string_view sql, std::span<const Param> params) = 0;
  virtual Result<Transaction> Begin(IsolationLevel level) = 0;
  // Opens (or reuses) a connection and checks that the server answers.
  virtual MaybeError Ping() = 0;

  struct Stats {
    int64_t open = 0;
    int64_t idle = 0;
    int64_t in_use = 0;
    int64_t max_open = 0;     // 0: unbounded
    uint64_t waits = 0;       // borrows that found every connection taken and waited
    int64_t wait_nanoseconds = 0;  // their waiting time together
  };
  virtual Stats GetStats() const = 0;
};

// Opens a pool with these settings; no connection is made yet.
Result<std::shared_ptr<Pool>> OpenPool(const PoolSettings& settings);

// The connection string for the Env's DB_* settings, in the order user, password, dbname,
// host, port, sslmode=disable; every value quoted so that blanks, quotes and backslashes arrive intact.
std::string BuildConnectionString(const interfaces::Env& env);

// Init of the pool: the connection string and bounds from the settings, then one ping. Its
// connections also carry a connect timeout (DB_ACQUIRE_TIMEOUT, at least 2 s) and TCP
// keepalives; DB_ACQUIRE_TIMEOUT (default 5 s) and DB_STATEMENT_TIMEOUT (default 10 s) bound
// the waits above.
Result<std::shared_ptr<Pool>> Init(const interfaces::Env& env);

}  // namespace nookery::db
