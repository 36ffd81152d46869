/*
 * Lends PostgreSQL connections to callers, either for one statement or for a whole transaction,
 * and takes them back for reuse. A blocking call goes from Acquire through Send to Release, while
 * waiters on an event loop use TakeOrQueue or TakeIdle and get a freed connection through Hand.
 * One mutex guards the idle list, the waiter queue and open_, which counts places: a place is
 * reserved before connecting and given back once its connection is closed. Connecting, sending
 * statements and handing over happen with that mutex unlocked, so helpers that lock it must be
 * called without it.
 */
#include "internal/services/db/pool.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "internal/core/deadline.hpp"
#include "internal/services/db/pool_impl.hpp"
#include "internal/services/db/read_batch.hpp"
#include "internal/services/db/socket_watch.hpp"

namespace nookery::db {
namespace detail {
namespace {

// The server said it is ending the session (shutdown, crash of another backend, an
// administrator's kill): whatever was sent with it did not commit.
bool ServerEndedSession(const Error& error) { return error.sqlstate().starts_with("57P"); }

// The held connection of a Transaction.
class Session final : public Transaction::Session {
 public:
  Session(std::shared_ptr<PoolImpl> pool, ConnPtr conn) : pool_(std::move(pool)), conn_(std::move(conn)) {}
  // The pool rolls back whatever the connection still has open before it is reused or closed.
  ~Session() override { pool_->Release(std::move(conn_)); }

  // Goes straight to Exec with no retry: a fresh connection would lack the transaction's earlier
  // statements, so a lost connection has to reach the caller as an error.
  Result<Rows> Query(std::string_view sql, std::span<const Param> params) override {
    return Noted(pool_->Exec(*conn_, sql, params));
  }

  MaybeError Commit() override { return Noted(Committed()); }

 private:
  // Uses Send rather than Exec because the command tag of the raw result is needed: COMMIT can
  // return PGRES_COMMAND_OK and still have rolled back. The result is owned here and cleared once
  // the error has been read from it.
  MaybeError Committed() {
    auto sent = pool_->Send(*conn_, "COMMIT");
    if (!sent) return std::move(sent.error());
    PGresult* result = *sent;
    MaybeError error;
    if (result == nullptr || PQresultStatus(result) != PGRES_COMMAND_OK) {
      error = ResultError(conn_->pg(), result);
    } else if (std::string_view(PQcmdStatus(result)) == "ROLLBACK") {
      // The server answers COMMIT of a failed transaction by rolling it back: not a success.
      error = Error("could not commit: an earlier statement of the transaction failed, so it was rolled back");
    }
    PQclear(result);
    return error;
  }

  // Keeps the pool alive until the destructor has handed the connection back, even if the
  // transaction outlives every other owner of the pool.
  std::shared_ptr<PoolImpl> pool_;
  ConnPtr conn_;
};

}  // namespace

// Clears the thread's deadline note first, so that one left by an earlier call on the same thread
// is not taken for this answer's.
void NoteAnswer(const Result<Rows>& answer, bool deadline) {
  ClearDeadlineNote();
  if (deadline) NoteDeadlineExceeded();
  if (!answer && answer.error().is_unavailable()) NoteDatabaseUnavailable();
}

MaybeError Noted(MaybeError outcome) {
  if (outcome && outcome->is_unavailable()) NoteDatabaseUnavailable();
  return outcome;
}

PoolImpl::PoolImpl(PoolSettings settings) : settings_(std::move(settings)) {
  // A whole number of milliseconds, from the settings: nothing of outside input reaches it.
  if (settings_.statement_timeout.count() > 0) {
    session_setup_ = "SET statement_timeout = " + std::to_string(settings_.statement_timeout.count());
  }
  // Keeps the idle bound between 0 and max_open. With max_idle 5 and max_open 3 it becomes 3, with
  // max_idle -1 it becomes 0, and a max_open of 0 (unlimited) leaves max_idle as it is.
  max_idle_ = std::max<int64_t>(settings_.max_idle, 0);
  if (settings_.max_open > 0) max_idle_ = std::min(max_idle_, settings_.max_open);
  // The thread starts as the last step because it works on this object's members, which must all
  // be set by then. Without any lifetime there is nothing for it to close, so cleaner_ stays
  // unjoinable, which the destructor and Release check for.
  if (settings_.max_lifetime.count() > 0 || settings_.max_idle_lifetime.count() > 0) {
    cleaner_ = std::thread([this] { CleanLoop(); });
  }
}

// The cleaner is told to stop and joined before the idle list is cleared, since it shares that
// list. The lock is released before the join, or a cleaner needing the mutex to finish could never
// end.
PoolImpl::~PoolImpl() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cleaner_wake_.notify_all();
  if (cleaner_.joinable()) cleaner_.join();
  idle_.clear();
}

Result<Rows> PoolImpl::Query(std::string_view sql, std::span<const Param> params) {
  return Noted(Borrowed(sql, params, false, false));
}

Result<Rows> PoolImpl::QueryPrepared(std::string_view sql, std::span<const Param> params) {
  return Noted(Borrowed(sql, params, true, true));
}

// Borrows, runs and gives back, going round again only when a connection from the idle list turned
// out dead. That connection is closed by Release, so each retry uses up one stale connection, and
// several may be passed over after a server restart.
Result<Rows> PoolImpl::Borrowed(std::string_view sql, std::span<const Param> params, bool prepared,
                                bool repeatable) {
  for (;;) {
    auto conn = Acquire();
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto rows = Exec(**conn, sql, params, prepared);
    // An idle connection has nothing to say; if the server closed it meanwhile, the statement
    // that meets it learns so. It is not asked beforehand, which would cost a call per statement.
    const bool lost = !rows && (*conn)->reused && PQstatus((*conn)->pg()) == CONNECTION_BAD;
    // For a plain Query, a loss after sending leaves it unknown whether the statement took effect.
    // An INSERT whose connection simply drops is therefore reported and not sent twice, while one
    // answered with a 57P code goes again. Decided before Release, which takes the connection and
    // may close it.
    const bool retry = lost && (repeatable || (*conn)->unsent || ServerEndedSession(rows.error()));
    Release(std::move(*conn));
    if (!retry) return rows;
  }
}

// On success the PGresult passes to Rows. On failure it is cleared here, after ResultError has
// read the message from it.
Result<Rows> PoolImpl::Exec(Connection& conn, std::string_view sql, std::span<const Param> params, bool prepared) {
  auto result = Send(conn, sql, params, prepared);
  if (!result) return std::unexpected(std::move(result.error()));
  // A null result counts as a fatal error, so the error then comes from the connection's own
  // state.
  ExecStatusType status = *result != nullptr ? PQresultStatus(*result) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY) {
    return Rows(*result);
  }
  Error error = ResultError(conn.pg(), *result);
  PQclear(*result);
  return std::unexpected(std::move(error));
}

Result<PGresult*> PoolImpl::Send(Connection& conn, std::string_view sql, std::span<const Param> params,
                                 bool prepared) {
  const auto bound = settings_.statement_timeout;
  // The client waits longer than the server does: with a statement_timeout of 10 s it gives up
  // after 12 s, leaving the server time to cancel first and the connection in a usable state.
  auto deadline = bound.count() > 0 ? Clock::now() + bound + kAnswerGrace : kNoDeadline;
  auto result = prepared ? conn.SendPrepared(sql, params, deadline, bound + kAnswerGrace)
                         : conn.Send(sql, params, deadline, bound + kAnswerGrace);
  if (result && *result != nullptr) {
    // A server cancel arrives as a result and not as a failed send, so it is looked for here. The
    // field is null for a result without an error and must be checked before the comparison.
    const char* sqlstate = PQresultErrorField(*result, PG_DIAG_SQLSTATE);
    if (sqlstate != nullptr && kQueryCanceled == sqlstate) NoteDeadlineExceeded();
  }
  return result;
}

Result<Transaction> PoolImpl::Begin(IsolationLevel) {
  // BEGIN has no effect of its own, so it may go again on a fresh connection.
  for (;;) {
    auto conn = Acquire();
    // The template argument is spelled out because it cannot be deduced from a std::unexpected.
    if (!conn) return Noted<Transaction>(std::unexpected(std::move(conn.error())));
    auto sent = Send(**conn, "BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE");
    if (sent && *sent != nullptr && PQresultStatus(*sent) == PGRES_COMMAND_OK) {
      PQclear(*sent);
      // From here the Session owns the connection, and its destructor is what releases it.
      // shared_from_this requires the pool to be held by a shared_ptr, as OpenPool makes it.
      return Transaction(std::make_unique<Session>(shared_from_this(), std::move(*conn)));
    }
    // The error is built before the result is cleared and the connection released, as both are its
    // sources.
    Error error = sent ? ResultError((*conn)->pg(), *sent) : std::move(sent.error());
    if (sent) PQclear(*sent);
    const bool retry = (*conn)->reused && PQstatus((*conn)->pg()) == CONNECTION_BAD;
    Release(std::move(*conn));
    if (!retry) return Noted<Transaction>(std::unexpected(std::move(error)));
  }
}

MaybeError PoolImpl::Ping() {
  for (;;) {
    auto conn = Acquire();
    if (!conn) return Noted(std::move(conn.error()));
    auto result = Send(**conn, "");
    MaybeError error;
    if (!result) {
      error = std::move(result.error());
    } else {
      if (*result == nullptr || PQresultStatus(*result) != PGRES_EMPTY_QUERY) {
        error = ResultError((*conn)->pg(), *result);
      }
      PQclear(*result);
    }
    // A ping that meets a stale idle connection tries the next one, so only a failure on a live or
    // newly opened connection is reported.
    const bool retry = error && (*conn)->reused && PQstatus((*conn)->pg()) == CONNECTION_BAD;
    Release(std::move(*conn));
    if (!retry) return Noted(std::move(error));
  }
}

Pool::Stats PoolImpl::GetStats() const {
  std::lock_guard lock(mutex_);
  auto idle = static_cast<int64_t>(idle_.size());
  // in_use also covers connections still being opened, because open_ counts them from the moment
  // of reservation: 5 open with 2 idle gives 3.
  return Stats{.open = open_,
               .idle = idle,
               .in_use = open_ - idle,
               .max_open = settings_.max_open,
               .waits = waits_,
               .wait_nanoseconds = wait_nanoseconds_};
}

Result<ConnPtr> PoolImpl::Acquire() {
  // Fixed once for the whole call, so being woken in vain or discarding an expired connection does
  // not extend the wait.
  const auto deadline = settings_.acquire_timeout.count() > 0 ? Clock::now() + settings_.acquire_timeout : kNoDeadline;
  for (;;) {
    ConnPtr c;
    {
      std::unique_lock lock(mutex_);
      // Everything is checked again after each wake: a wake can be spurious, and another thread
      // may have taken the freed connection first.
      for (;;) {
        if (!idle_.empty()) {
          c = std::move(idle_.back());
          idle_.pop_back();
          break;
        }
        if (settings_.max_open <= 0 || open_ < settings_.max_open) {
          ++open_;  // reserved before connecting, so the bound holds while we connect unlocked
          // Unlocked so that others can borrow and release during the slow connect. If it fails,
          // Connect gives the reserved place back itself.
          lock.unlock();
          return Connect();
        }
        // Checked only after the idle list and the open bound, so a connection freed just as time
        // runs out is still used.
        if (deadline != kNoDeadline && Clock::now() >= deadline) {
          NoteDeadlineExceeded();
          return std::unexpected(Error("no database connection came free within " +
                                       std::to_string(settings_.acquire_timeout.count()) + " ms (all " +
                                       std::to_string(settings_.max_open) + " in use)"));
        }
        const auto waited_from = Clock::now();
        ++waits_;
        if (deadline == kNoDeadline) {
          freed_.wait(lock);
        } else {
          freed_.wait_until(lock, deadline);
        }
        // The wait has locked the mutex again by now, so the counter is updated under it.
        wait_nanoseconds_ += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - waited_from).count();
      }
    }
    if (!Expired(*c, Now())) {
      c->reused = true;
      return c;
    }
    // Closed before its place is given back, so that the server does not briefly see more than
    // max_open connections.
    c.reset();
    Unreserve();
  }
}

// The lock ends before PassPlace, which takes the same non-recursive mutex.
void PoolImpl::Unreserve() {
  {
    std::lock_guard lock(mutex_);
    --open_;
  }
  PassPlace();
}

// The place is announced, not reserved: open_ is already lowered, so another borrower may take it
// before the woken waiter tries again. Loop waiters go before blocked threads.
void PoolImpl::PassPlace() {
  std::shared_ptr<AsyncWaiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) waiter = NextWaiter();
  }
  if (waiter) {
    Hand(std::move(waiter), nullptr);
    return;
  }
  freed_.notify_one();
}

namespace {

// A connection or a free place on its way to a waiter's loop. Destroyed unrun (the loop closed
// before it ran), it gives what it carries back to the pool, which hands it to someone else.
class Handoff {
 public:
  Handoff(std::shared_ptr<PoolImpl> pool, std::shared_ptr<AsyncWaiter> waiter, ConnPtr conn)
      : pool_(std::move(pool)), waiter_(std::move(waiter)), conn_(std::move(conn)) {}
  // Moving leaves pool_ null in the source, so only the final holder gives anything back when
  // destroyed.
  Handoff(Handoff&&) = default;
  Handoff& operator=(Handoff&&) = delete;
  ~Handoff() {
    if (pool_) pool_->Returned(std::move(conn_));
  }

  void operator()() {
    // Marks the delivery as done before Woken runs, so the destructor does not return the same
    // connection to the pool.
    pool_.reset();
    waiter_->Woken(std::move(conn_));
  }

 private:
  std::shared_ptr<PoolImpl> pool_;  // null once handed
  std::shared_ptr<AsyncWaiter> waiter_;
  ConnPtr conn_;
};

}  // namespace

void PoolImpl::Hand(std::shared_ptr<AsyncWaiter> waiter, ConnPtr conn) {
  // Fetched first because the next line moves the waiter away.
  LoopGate& gate = waiter->gate();
  gate.Post(Handoff(shared_from_this(), std::move(waiter), std::move(conn)));
}

void PoolImpl::Returned(ConnPtr conn) {
  if (conn) {
    Release(std::move(conn));
  } else {
    PassPlace();
  }
}

// The queue holds weak pointers, so an abandoned waiter may still be in it. Skipping those keeps a
// freed connection from going to nobody.
std::shared_ptr<AsyncWaiter> PoolImpl::NextWaiter() {
  while (!async_waiters_.empty()) {
    std::shared_ptr<AsyncWaiter> waiter = async_waiters_.front().lock();
    async_waiters_.pop_front();
    if (waiter) return waiter;
  }
  return nullptr;
}

PoolImpl::Take PoolImpl::TakeOrQueue(const std::shared_ptr<AsyncWaiter>& waiter, ConnPtr& conn) {
  for (;;) {
    {
      // Looking for a connection and joining the queue happen under one lock. Otherwise a
      // connection released in between would find no waiter, and this one could wait on beside an
      // idle connection.
      std::lock_guard lock(mutex_);
      if (idle_.empty()) {
        if (settings_.max_open <= 0 || open_ < settings_.max_open) {
          ++open_;
          return Take::kOpen;
        }
        ++waits_;
        async_waiters_.push_back(waiter);
        return Take::kQueued;
      }
      conn = PopIdleFor(waiter->loop());
    }
    if (!Expired(*conn, Now())) {
      conn->reused = true;
      return Take::kIdle;
    }
    conn.reset();
    Unreserve();
  }
}

ConnPtr PoolImpl::PopIdleFor(const boost::asio::io_context& loop) {
  if (idle_.empty()) return nullptr;
  // The most recently returned of those already watched by this loop, else the most recent.
  auto pick = std::prev(idle_.end());
  // With A (watched by loop 1), B (loop 2) and C (unwatched) returned in that order, loop 1 gets
  // A, and a loop watching none of them gets C, the newest.
  for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
    if ((*it)->watch && (*it)->watch->loop() == &loop) {
      // A reverse iterator's base() points one past its element, so stepping back gives the
      // forward iterator that erase needs.
      pick = std::prev(it.base());
      break;
    }
  }
  ConnPtr conn = std::move(*pick);
  idle_.erase(pick);
  return conn;
}

ConnPtr PoolImpl::TakeIdle(const boost::asio::io_context& loop) {
  for (;;) {
    ConnPtr conn;
    {
      std::lock_guard lock(mutex_);
      conn = PopIdleFor(loop);
    }
    if (!conn) return nullptr;
    if (!Expired(*conn, Now())) {
      conn->reused = true;
      return conn;
    }
    conn.reset();
    Unreserve();
  }
}

// On false, NextWaiter has already removed the waiter and a connection or place may be on its way,
// so the caller must still be ready for Woken.
bool PoolImpl::Unqueue(const AsyncWaiter* waiter) {
  std::lock_guard lock(mutex_);
  for (auto it = async_waiters_.begin(); it != async_waiters_.end(); ++it) {
    if (it->lock().get() == waiter) {
      async_waiters_.erase(it);
      return true;
    }
  }
  return false;
}

void PoolImpl::Waited(Clock::duration waited) {
  std::lock_guard lock(mutex_);
  wait_nanoseconds_ += std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count();
}

// Restores the connection to a clean idle state, then chooses one of four ends: closed as unfit,
// handed to a loop waiter, kept idle, or closed as surplus.
void PoolImpl::Release(ConnPtr conn) {
  bool keep = conn->usable();
  if (keep) {
    PGTransactionStatusType tx = PQtransactionStatus(conn->pg());
    // An open or failed transaction is rolled back so that the next borrower does not inherit it.
    // In any other state but idle, such as a command still running, the connection is closed.
    if (tx == PQTRANS_INTRANS || tx == PQTRANS_INERROR) {
      if (auto result = Send(*conn, "ROLLBACK")) PQclear(*result);
      tx = conn->broken ? PQTRANS_UNKNOWN : PQtransactionStatus(conn->pg());
    }
    keep = tx == PQTRANS_IDLE && conn->usable();
  }
  auto now = Now();
  // Counted from opening, not last use, so a busy connection is also replaced: with a limit of 60
  // s, one opened 60 s ago is closed here.
  if (keep && settings_.max_lifetime.count() > 0 && now - conn->opened >= settings_.max_lifetime) keep = false;
  if (!keep) {
    conn.reset();  // closed before its place is given to anyone
    Unreserve();
    return;
  }
  std::shared_ptr<AsyncWaiter> waiter;
  bool kept = false;
  {
    std::lock_guard lock(mutex_);
    // A read waiting without blocking gets the connection directly.
    if (!stopping_) waiter = NextWaiter();
    // The idle bound matters only when no loop waiter wants the connection. Once stopping_ is set
    // nothing more is added to the list.
    if (!waiter && static_cast<int64_t>(idle_.size()) < max_idle_ && !stopping_) {
      conn->idle_since = now;
      idle_.push_back(std::move(conn));
      kept = true;
      // Wakes the cleaner only if this connection falls due before the time in cleaner_next_. It
      // is read through idle_.back() because conn has been moved from.
      if (cleaner_.joinable() && Deadline(*idle_.back()) < cleaner_next_) cleaner_wake_.notify_one();
    } else if (!waiter) {
      --open_;
    }
  }
  if (waiter) {
    // The connection skips Acquire and TakeOrQueue, which otherwise set this mark. It also keeps
    // its place, so open_ does not change.
    conn->reused = true;
    Hand(std::move(waiter), std::move(conn));
    return;
  }
  freed_.notify_one();
  if (!kept) conn.reset();  // closes one beyond the idle bound, outside the lock
}

Clock::time_point PoolImpl::ConnectDeadline() const {
  // An acquire_timeout of 0 means no limit on waiting for a free connection, but a connect still
  // ends after kShortestConnectWait.
  return Clock::now() + std::max<Clock::duration>(settings_.acquire_timeout, kShortestConnectWait);
}

ConnPtr PoolImpl::Adopt(PGconn* pg) {
  Connected(pg);
  // Server notices would otherwise go to stderr, which carries only the service's own log.
  PQsetNoticeProcessor(pg, [](void*, const char*) {}, nullptr);
  // Statements are sent without blocking so that every wait for the server has a deadline.
  PQsetnonblocking(pg, 1);
  // The Connection takes ownership of pg, so callers must not call PQfinish on it afterwards.
  return std::make_unique<Connection>(pg, Now());
}

Result<ConnPtr> PoolImpl::Connect() {
  const auto deadline = ConnectDeadline();
  PGconn* pg = BeginConnect(settings_.conninfo);
  // Only for failures before Adopt: it finishes the raw connection and gives back the place the
  // caller reserved. PQfinish accepts the null pointer that a failed allocation leaves.
  const auto failed = [&](Error error) -> Result<ConnPtr> {
    PQfinish(pg);
    Unreserve();
    return std::unexpected(std::move(error));
  };
  if (pg == nullptr || PQstatus(pg) == CONNECTION_BAD) return failed(ConnectFailure(pg));
  // Starts as WRITING because libpq asks to be treated that way before the first PQconnectPoll.
  // Each round waits for the direction last asked for, all under the same deadline.
  for (PostgresPollingStatusType state = PGRES_POLLING_WRITING; state != PGRES_POLLING_OK;) {
    if (state == PGRES_POLLING_FAILED) return failed(ConnectFailure(pg));
    if (!WaitSocket(pg, state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
      NoteDeadlineExceeded();
      return failed(ConnectTimedOut());
    }
    state = PQconnectPoll(pg);
  }
  ConnPtr conn = Adopt(pg);
  if (session_setup_.empty()) return conn;
  auto set = Send(*conn, session_setup_);
  MaybeError error;
  if (!set) {
    error = std::move(set.error());
  } else {
    if (*set == nullptr || PQresultStatus(*set) != PGRES_COMMAND_OK) error = ResultError(pg, *set);
    PQclear(*set);
  }
  if (error) {
    // Here conn owns pg, so resetting it closes the connection; calling failed would finish it
    // twice.
    conn.reset();
    Unreserve();
    return std::unexpected(std::move(*error));
  }
  return conn;
}

void PoolImpl::QueryPreparedAsync(Loop loop, std::string sql, std::vector<Param> params, Done<Rows> done) {
  // Without a loop the read blocks, and done runs on the calling thread before this returns.
  if (loop == nullptr) {
    done(QueryPrepared(sql, params));
    return;
  }
  // The shared pointer lets the queued read keep the pool alive on its own.
  QueueRead(shared_from_this(), *loop, std::move(sql), std::move(params), std::move(done));
}

}  // namespace detail

Result<std::shared_ptr<Pool>> OpenPool(const PoolSettings& settings) {
  if (settings.conninfo.empty()) return std::unexpected(Error("empty connection string"));
  char* parse_error = nullptr;
  // Parsed only to reject a malformed string at once, before any connection is tried. The options
  // are freed unused, and the pool works from the original settings.
  PQconninfoOption* options = PQconninfoParse(settings.conninfo.c_str(), &parse_error);
  if (options == nullptr) {
    std::string text =
        parse_error != nullptr ? detail::TrimNewlines(parse_error) : std::string("invalid connection string");
    // libpq allocated the message, so it is freed with libpq's own function, after its text has
    // been copied.
    PQfreemem(parse_error);
    return std::unexpected(Error(std::move(text)));
  }
  PQconninfoFree(options);
  return std::shared_ptr<Pool>(std::make_shared<detail::PoolImpl>(settings));
}

Result<std::shared_ptr<Pool>> OpenAndPing(const PoolSettings& settings) {
  auto pool = OpenPool(settings);
  if (!pool) return pool;
  // If the ping fails, the pool is dropped on return and the caller gets only the error.
  if (MaybeError error = (*pool)->Ping()) return std::unexpected(std::move(*error));
  return pool;
}

}  // namespace nookery::db
