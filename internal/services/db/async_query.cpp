#include "internal/services/db/async_query.hpp"

#include <libpq-fe.h>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <optional>
#include <utility>

#include "internal/core/deadline.hpp"
#include "internal/services/db/socket_watch.hpp"

namespace nookery::db::detail {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// A prepared read that never blocks the thread of its event loop: libpq in non-blocking mode, its
// socket watched by Asio on that loop, the waits bounded by timers. One object per read; it holds
// the pool, and itself through the handlers it has pending, until its answer is given.
class AsyncQuery final : public AsyncWaiter, public std::enable_shared_from_this<AsyncQuery> {
 public:
  AsyncQuery(std::shared_ptr<PoolImpl> pool, asio::io_context& loop, std::string sql, std::vector<Param> params,
             Done<Rows> done)
      : pool_(std::move(pool)),
        loop_(loop),
        sql_(std::move(sql)),
        params_(std::move(params)),
        done_(std::move(done)),
        gate_(LoopGate::Of(loop)),
        timer_(loop) {
    for (const Param& p : params_) {
      types_.push_back(p.type_oid());
      values_.push_back(p.is_null() ? nullptr : p.value().c_str());
    }
  }

  ~AsyncQuery() override {
    // Only when the loop went away with the read still open (the service stopping).
    Unwatch();
    PQclear(first_);
    if (conn_) {
      conn_->broken = true;
      pool_->Release(std::move(conn_));
    }
  }

  void Start() {
    starting_ = true;
    Acquire();
    starting_ = false;
  }

  asio::io_context& loop() override { return loop_; }
  LoopGate& gate() override { return *gate_; }

  void Woken(ConnPtr conn) override {
    if (finished_) {
      if (conn) pool_->Release(std::move(conn));
      return;
    }
    ++generation_;  // the acquire timer, if it is still to fire, has nothing left to do
    timer_.cancel();
    pool_->Waited(Clock::now() - queued_at_);
    if (conn) {
      Run(std::move(conn));
    } else {
      Acquire();
    }
  }

 private:
  void Acquire() {
    const auto bound = pool_->settings().acquire_timeout;
    if (acquire_deadline_ == Clock::time_point()) {
      acquire_deadline_ = bound.count() > 0 ? Clock::now() + bound : kNoDeadline;
    }
    ConnPtr conn;
    switch (pool_->TakeOrQueue(shared_from_this(), conn)) {
      case PoolImpl::Take::kIdle:
        Run(std::move(conn));
        return;
      case PoolImpl::Take::kOpen:
        Open();
        return;
      case PoolImpl::Take::kQueued:
        break;
    }
    queued_at_ = Clock::now();
    // Armed even without a bound: the pool holds a queued read only weakly, so its pending
    // timer is what keeps it alive (and what a loop destroyed under it drops).
    ArmTimer(acquire_deadline_, [this] {
      if (!pool_->Unqueue(this)) return;  // handed a connection meanwhile: Woken is on its way
      deadline_ = true;
      Finish(std::unexpected(Error("no database connection came free within " + std::to_string(
                                       pool_->settings().acquire_timeout.count()) + " ms (all " +
                                   std::to_string(pool_->settings().max_open) + " in use)")));
    });
  }

  // A new connection, made on this loop without blocking it (a name in the host setting is still
  // looked up by libpq as it starts, from the system's resolver).
  void Open() {
    pool_->StartConnect(loop_, pool_->ConnectDeadline(),
                        [self = shared_from_this()](Result<ConnPtr> conn) { self->Opened(std::move(conn)); });
  }

  void Opened(Result<ConnPtr> conn) {
    if (!conn) {
      if (DeadlineExceeded()) deadline_ = true;
      Finish(std::unexpected(std::move(conn.error())));
      return;
    }
    Run(std::move(*conn));
  }

  void Run(ConnPtr conn) {
    conn_ = std::move(conn);
    conn_->unsent = false;
    lost_ = false;
    socket_ = WatchOn(loop_, *conn_);
    if (socket_ == nullptr) {
      Failed(Error("database connection cannot be watched by the event loop"));
      return;
    }
    const auto bound = pool_->settings().statement_timeout;
    if (bound.count() > 0) {
      const auto waited = bound + kAnswerGrace;
      ArmTimer(Clock::now() + waited, [this, waited] {
        // Nothing came back in time: what the server still sends is unknown, so the connection
        // is closed, never reused.
        conn_->broken = true;
        deadline_ = true;
        Failed(NoAnswerWithin(std::chrono::duration_cast<std::chrono::milliseconds>(waited)));
      });
    }
    Send();
  }

  // Prepares the statement on this connection the first time, then sends it.
  void Send() {
    PGconn* pg = conn_->pg();
    const int n = static_cast<int>(params_.size());
    const std::string* name = conn_->PreparedName(sql_);
    int sent = 0;
    if (name == nullptr) {
      preparing_ = conn_->NextPreparedName();
      sent = PQsendPrepare(pg, preparing_.c_str(), sql_.c_str(), n, n == 0 ? nullptr : types_.data());
    } else {
      preparing_.clear();
      sent = PQsendQueryPrepared(pg, name->c_str(), n, n == 0 ? nullptr : values_.data(), nullptr, nullptr, 1);
    }
    if (sent == 0) {
      conn_->unsent = true;
      conn_->broken = true;
      Failed(ResultError(pg, nullptr));
      return;
    }
    Flush();
  }

  void Flush() {
    const int flushed = PQflush(conn_->pg());
    if (flushed < 0) {
      conn_->broken = true;
      Failed(ResultError(conn_->pg(), nullptr));
      return;
    }
    if (flushed == 0) {
      Collect();
      return;
    }
    Wait(asio::posix::stream_descriptor::wait_write, &AsyncQuery::Flush);
  }

  // Reads results as they come; the first is the answer (as PQexec gives it for one statement).
  void Collect() {
    PGconn* pg = conn_->pg();
    for (;;) {
      if (!lost_ && PQisBusy(pg)) {
        Wait(asio::posix::stream_descriptor::wait_read, &AsyncQuery::Collect);
        return;
      }
      PGresult* result = PQgetResult(pg);
      if (result == nullptr) break;
      if (first_ == nullptr) {
        first_ = result;
      } else {
        PQclear(result);
      }
    }
    Answered(std::exchange(first_, nullptr));
  }

  void Answered(PGresult* result) {
    PGconn* pg = conn_->pg();
    if (!preparing_.empty()) {
      if (result != nullptr && PQresultStatus(result) == PGRES_COMMAND_OK) {
        PQclear(result);
        conn_->Remember(sql_, std::move(preparing_));
        preparing_.clear();
        Send();
        return;
      }
    } else if (!replanned_ && PlanOutdated(result)) {
      // The server cannot keep a plan whose result columns changed: prepared afresh, once.
      PQclear(result);
      replanned_ = true;
      conn_->Forget(sql_);
      Send();
      return;
    }
    const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY) {
      GiveBack(Rows(result));
      return;
    }
    const char* sqlstate = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (sqlstate != nullptr && kQueryCanceled == sqlstate) deadline_ = true;
    Error error = ResultError(pg, result);
    PQclear(result);
    Failed(std::move(error));
  }

  void Failed(Error error) { GiveBack(std::unexpected(std::move(error))); }

  // Gives the connection back, then the answer; a read that met a connection the server closed
  // while it sat idle goes again on another (a read has no effect, so it may always go again).
  void GiveBack(Result<Rows> answer) {
    ++generation_;
    timer_.cancel();
    Unwatch();
    const bool retry = !answer && conn_->reused && PQstatus(conn_->pg()) == CONNECTION_BAD && !deadline_;
    pool_->Release(std::move(conn_));
    if (retry) {
      replanned_ = false;
      acquire_deadline_ = {};
      Acquire();
      return;
    }
    Finish(std::move(answer));
  }

  void Finish(Result<Rows> answer) {
    finished_ = true;
    ++generation_;
    timer_.cancel();
    if (starting_) {
      // Never before QueryPreparedAsync returns: the caller may not be ready for it.
      asio::post(loop_, [self = shared_from_this(), answer = std::move(answer)]() mutable {
        self->Give(std::move(answer));
      });
      return;
    }
    Give(std::move(answer));
  }

  void Give(Result<Rows> answer) {
    NoteAnswer(answer, deadline_);
    auto done = std::move(done_);
    done(std::move(answer));
  }

  // Waits for the socket, takes in what arrived and goes on with `then`. A completion from before
  // the socket was last let go (the timer ended the wait first) does nothing.
  void Wait(asio::posix::stream_descriptor::wait_type type, void (AsyncQuery::*then)()) {
    socket_->async_wait(type, [self = shared_from_this(), watched = watched_, then](error_code ec) {
      if (ec || self->finished_ || watched != self->watched_) return;
      // A lost connection: PQgetResult reports it and ends the command.
      if (!PQconsumeInput(self->conn_->pg())) self->lost_ = true;
      ((*self).*then)();
    });
  }

  // Ends this read's waits; the socket stays registered for the connection's next read here.
  void Unwatch() {
    if (socket_ == nullptr) return;
    ++watched_;
    error_code ignored;
    if (conn_ && conn_->watch && conn_->watch->socket()) socket_->cancel(ignored);
    socket_ = nullptr;
  }

  template <typename Fire>
  void ArmTimer(Clock::time_point at, Fire fire) {
    const uint64_t armed = ++generation_;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this(), armed, fire = std::move(fire)](error_code ec) {
      if (ec || self->finished_ || armed != self->generation_) return;
      fire();
    });
  }

  std::shared_ptr<PoolImpl> pool_;
  asio::io_context& loop_;
  std::string sql_;
  std::vector<Param> params_;
  std::vector<Oid> types_;
  std::vector<const char*> values_;
  Done<Rows> done_;
  std::shared_ptr<LoopGate> gate_;
  asio::steady_timer timer_;
  uint64_t generation_ = 0;  // counts the timer's uses, so that a stale expiry does nothing
  uint64_t watched_ = 0;     // counts the ends of this read's waits, likewise for their completions
  Clock::time_point acquire_deadline_{};
  Clock::time_point queued_at_{};
  ConnPtr conn_;
  asio::posix::stream_descriptor* socket_ = nullptr;  // the connection's watch, while this read waits
  std::string preparing_;  // the name the statement is being prepared under, while it is
  PGresult* first_ = nullptr;
  bool replanned_ = false;
  bool lost_ = false;
  bool deadline_ = false;
  bool starting_ = false;
  bool finished_ = false;
};

}  // namespace

void StartAsyncQuery(std::shared_ptr<PoolImpl> pool, boost::asio::io_context& loop, std::string sql,
                     std::vector<Param> params, Done<Rows> done) {
  std::make_shared<AsyncQuery>(std::move(pool), loop, std::move(sql), std::move(params), std::move(done))->Start();
}

}  // namespace nookery::db::detail
