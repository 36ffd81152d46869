#pragma once
// The pool of database connections that every repository uses.
//
// Statements are always sent with numbered parameters ($1, $2, ...) and bound values, never
// with text spliced in. Every error of the client or the server comes back as an Error value; a
// server-sent error carries its SQLSTATE. A wait that ran out of time (no connection free, no
// answer in time, a statement the server cancelled for its timeout) also notes it on the calling
// thread (internal/core/deadline.hpp).

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/db/async.hpp"
#include "internal/db/rows.hpp"
#include "internal/db/transaction.hpp"

namespace nookery::db {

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
  // What the lifetimes above are measured by; empty: the steady clock. Tests move one by hand.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// Safe for use from many threads at once. A connection the server closed while it sat idle (a
// restart, an administrator's kill) is noticed by the statement that meets it and replaced; the
// statement goes again on another connection when it surely had no effect.
class Pool {
 public:
  virtual ~Pool() = default;
  // Runs one statement on a connection borrowed for its duration (it commits by itself).
  virtual Result<Rows> Query(std::string_view sql, std::span<const Param> params) = 0;
  // The same for a read sent often: prepared once on each connection and reused there (again on
  // a new connection after a restart), rows read in the binary format. A pool that does not
  // prepare (a recording one in a test) sends it as any other.
  virtual Result<Rows> QueryPrepared(std::string_view sql, std::span<const Param> params) {
    return Query(sql, params);
  }
  // QueryPrepared without blocking the loop's thread: the wait for a free connection (bounded by
  // the acquire timeout) and for the answer (the statement timeout and its grace) happen on the
  // loop, and `done` runs there, never before this returns. A new connection is opened on a
  // thread of its own. The thread's deadline note is set for this answer just before `done` runs,
  // as the blocking call leaves it. Without a loop this is QueryPrepared, answered before it
  // returns; a pool that does not prepare answers so always.
  virtual void QueryPreparedAsync(Loop loop, std::string sql, std::vector<Param> params, Done<Rows> done) {
    (void)loop;
    done(QueryPrepared(sql, params));
  }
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

// The pool, checked with one ping.
Result<std::shared_ptr<Pool>> OpenAndPing(const PoolSettings& settings);

// How a repository sends a statement: on the caller's transaction when one is given, else on the
// pool as a single statement.
inline Result<Rows> Exec(Pool& pool, Transaction* tx, std::string_view sql, std::initializer_list<Param> params = {}) {
  std::span<const Param> bound(params.begin(), params.size());
  if (tx != nullptr) return tx->Query(sql, bound);
  return pool.Query(sql, bound);
}

// A read sent often, on the pool: prepared once per connection.
inline Result<Rows> ExecPrepared(Pool& pool, std::string_view sql, std::initializer_list<Param> params = {}) {
  return pool.QueryPrepared(sql, std::span<const Param>(params.begin(), params.size()));
}

// The same without blocking the loop (internal/db/async.hpp): `read` (a ReadList or ReadOne over
// the rows) makes the records on the loop's thread, and `done` gets them there.
template <typename T, typename Read>
void ExecPreparedAsync(Pool& pool, Loop loop, std::string_view sql, std::vector<Param> params, Read read,
                       Done<T> done) {
  pool.QueryPreparedAsync(loop, std::string(sql), std::move(params),
                          [read = std::move(read), done = std::move(done)](Result<Rows> rows) mutable {
                            done(read(rows));
                          });
}

// A write whose rows are not looked at.
inline MaybeError ExecWrite(Pool& pool, Transaction* tx, std::string_view sql, std::initializer_list<Param> params) {
  auto rows = Exec(pool, tx, sql, params);
  if (!rows) return rows.error();
  return std::nullopt;
}

}  // namespace nookery::db
