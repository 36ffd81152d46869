#pragma once
// The pool behind the Pool role: idle connections most recently returned first, a bound on those
// open, and a cleaner thread that closes idle connections past their lifetimes. Layer only.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "internal/services/db/connection.hpp"
#include "internal/services/db/pool.hpp"

namespace nookery::db::detail {

using ConnPtr = std::unique_ptr<Connection>;

class PoolImpl : public Pool, public std::enable_shared_from_this<PoolImpl> {
 public:
  explicit PoolImpl(PoolSettings settings);
  ~PoolImpl() override;

  Result<Rows> Query(std::string_view sql, std::span<const Param> params) override;
  Result<Rows> QueryPrepared(std::string_view sql, std::span<const Param> params) override;
  Result<Transaction> Begin(IsolationLevel level) override;
  MaybeError Ping() override;
  Stats GetStats() const override;

  // One statement on a held connection; rows, or the server's or the connection's error.
  Result<Rows> Exec(Connection& conn, std::string_view sql, std::span<const Param> params, bool prepared = false);
  // One statement within the statement deadline; a cancel for the server's own timeout is noted
  // as a deadline too.
  Result<PGresult*> Send(Connection& conn, std::string_view sql, std::span<const Param> params = {},
                         bool prepared = false);

  Result<ConnPtr> Acquire();
  // Takes a connection back. One that is broken, past its lifetime, or that cannot be brought
  // back to idle (an open or failed transaction that does not roll back) is closed instead.
  void Release(ConnPtr conn);

 private:
  Clock::time_point Now() const { return settings_.clock ? settings_.clock() : Clock::now(); }
  Result<ConnPtr> Connect();
  void Unreserve();
  // A statement on the pool, again on another connection when the first one met had been closed
  // by the server while idle and the statement surely had no effect (or `repeatable`).
  Result<Rows> Borrowed(std::string_view sql, std::span<const Param> params, bool prepared, bool repeatable);

  // cleaner.cpp: lifetimes, and the thread that closes idle connections past them.
  Clock::time_point Deadline(const Connection& c) const;
  bool Expired(const Connection& c, Clock::time_point now) const;
  void CleanLoop();

  const PoolSettings settings_;
  int64_t max_idle_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::condition_variable cleaner_wake_;
  std::deque<ConnPtr> idle_;  // most recently returned at the back
  int64_t open_ = 0;          // idle + in use + being opened
  uint64_t waits_ = 0;        // for the metrics: waits for a free connection, and their time
  int64_t wait_nanoseconds_ = 0;
  bool stopping_ = false;
  Clock::time_point cleaner_next_ = Clock::time_point::min();
  std::thread cleaner_;
};

}  // namespace nookery::db::detail
