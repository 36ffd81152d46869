#pragma once
// The pool behind the Pool role: idle connections most recently returned first, a bound on those
// open, and a cleaner thread that closes idle connections past their lifetimes. Layer only.

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "internal/core/deadline.hpp"
#include "internal/services/db/connection.hpp"
#include "internal/services/db/loop_gate.hpp"
#include "internal/services/db/pool.hpp"

namespace nookery::db::detail {

using ConnPtr = std::unique_ptr<Connection>;

// Beyond the statement timeout the server enforces itself, the pool waits this much longer: the
// server's own cancel normally answers first and the connection stays usable.
constexpr std::chrono::seconds kAnswerGrace{2};

// The server cancelled the statement for the session's statement_timeout.
constexpr std::string_view kQueryCanceled = "57014";

// The thread's notes (internal/core/deadline.hpp) for a call's outcome, set as it is given: a
// deadline when `deadline`, the database away when the error says so.
void NoteAnswer(const Result<Rows>& answer, bool deadline);
template <typename T>
Result<T> Noted(Result<T> outcome) {
  if (!outcome && outcome.error().is_unavailable()) NoteDatabaseUnavailable();
  return outcome;
}
MaybeError Noted(MaybeError outcome);

// A read waiting for a connection without blocking (pool.cpp): Release hands it one, or
// tells it that a place came free for a new one.
class AsyncWaiter {
 public:
  virtual ~AsyncWaiter() = default;
  virtual boost::asio::io_context& loop() = 0;
  // How other threads reach that loop.
  virtual LoopGate& gate() = 0;
  // On the loop's thread; null: try again to take or open one.
  virtual void Woken(ConnPtr conn) = 0;
};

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

  void QueryPreparedAsync(Loop loop, std::string sql, std::vector<Param> params, Done<Rows> done) override;

  Result<ConnPtr> Acquire();
  // Acquire for a waiter that must not block: an idle connection (in `conn`), a place reserved for
  // a new one (kOpen: open it with StartConnect, or give the place back with Unreserve), or the
  // waiter queued for the next one free.
  enum class Take { kIdle, kOpen, kQueued };
  Take TakeOrQueue(const std::shared_ptr<AsyncWaiter>& waiter, ConnPtr& conn);
  // An idle connection for reads on `loop` (one it already watches, if there is one), or null;
  // never waits and never opens one.
  ConnPtr TakeIdle(const boost::asio::io_context& loop);
  // Takes the waiter out of the queue; false when it was no longer in it (it has been woken).
  bool Unqueue(const AsyncWaiter* waiter);
  // For the metrics: a queued waiter's time.
  void Waited(Clock::duration waited);
  const PoolSettings& settings() const { return settings_; }
  // Opens a connection for a place already reserved (given back on failure), blocking.
  Result<ConnPtr> Connect();
  // The same without blocking (async_connect.cpp): libpq's connection made step by step on
  // `loop`, its socket watched there, within `deadline`; `done` runs on the loop's thread. A loop
  // destroyed meanwhile drops the attempt, and the place is given back. The thread's deadline
  // note says, as `done` runs, whether the deadline ended it.
  void StartConnect(boost::asio::io_context& loop, Clock::time_point deadline, Done<ConnPtr> done);
  // How long a new connection may take: the acquire timeout, and never less than libpq's own
  // shortest connect_timeout (2 s), as the pool's connection string says.
  Clock::time_point ConnectDeadline() const;
  // A connection the server took, made ready for statements; its session's settings are then
  // sent with session_setup() (empty: none).
  ConnPtr Adopt(PGconn* pg);
  const std::string& session_setup() const { return session_setup_; }
  // Gives back a place reserved for a connection that was not made (or was closed).
  void Unreserve();
  // A connection (or, null, a free place) that did not reach the waiter it was handed to.
  void Returned(ConnPtr conn);
  // Takes a connection back. One that is broken, past its lifetime, or that cannot be brought
  // back to idle (an open or failed transaction that does not roll back) is closed instead.
  void Release(ConnPtr conn);

 private:
  Clock::time_point Now() const { return settings_.clock ? settings_.clock() : Clock::now(); }
  // A place came free: the next waiter is told, else a blocked borrower.
  void PassPlace();
  // Hands `conn` (null: a free place) to `waiter` on its loop. What does not reach it (the loop
  // closing, or destroyed before the handler ran) comes back to the pool through Returned.
  void Hand(std::shared_ptr<AsyncWaiter> waiter, ConnPtr conn);
  // The idle connection `loop` should have next, out of the list; null when none is idle. Under the mutex.
  ConnPtr PopIdleFor(const boost::asio::io_context& loop);
  // The first waiter still alive, taken from the queue; null when none waits. Under the mutex.
  std::shared_ptr<AsyncWaiter> NextWaiter();
  // A statement on the pool, again on another connection when the first one met had been closed
  // by the server while idle and the statement surely had no effect (or `repeatable`).
  Result<Rows> Borrowed(std::string_view sql, std::span<const Param> params, bool prepared, bool repeatable);

  // cleaner.cpp: lifetimes, and the thread that closes idle connections past them.
  Clock::time_point Deadline(const Connection& c) const;
  bool Expired(const Connection& c, Clock::time_point now) const;
  void CleanLoop();

  const PoolSettings settings_;
  std::string session_setup_;
  int64_t max_idle_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::condition_variable cleaner_wake_;
  std::deque<ConnPtr> idle_;  // most recently returned at the back
  std::deque<std::weak_ptr<AsyncWaiter>> async_waiters_;  // first come, first served
  int64_t open_ = 0;          // idle + in use + being opened
  uint64_t waits_ = 0;        // for the metrics: waits for a free connection, and their time
  int64_t wait_nanoseconds_ = 0;
  bool stopping_ = false;
  Clock::time_point cleaner_next_ = Clock::time_point::min();
  std::thread cleaner_;
};

}  // namespace nookery::db::detail
