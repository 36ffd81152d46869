// A new connection made on the loop that waits for it: libpq's connection steps driven by the
// readiness of its socket, the session's settings sent the same way, the whole bounded by a timer.
// Nothing but the loop's own handlers holds it, so a loop destroyed mid-way destroys it there, on
// that loop, while the loop's reactor still lives; the place reserved for it goes back to the pool.
#include <libpq-fe.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <utility>

#include "internal/core/deadline.hpp"
#include "internal/services/db/pool_impl.hpp"
#include "internal/services/db/socket_watch.hpp"

namespace nookery::db::detail {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Descriptor = asio::posix::stream_descriptor;

class Connector final : public std::enable_shared_from_this<Connector> {
 public:
  Connector(std::shared_ptr<PoolImpl> pool, asio::io_context& loop, Clock::time_point deadline, Done<ConnPtr> done)
      : pool_(std::move(pool)), socket_(loop), timer_(loop), deadline_(deadline), done_(std::move(done)) {}

  ~Connector() {
    Unwatch();
    if (finished_) return;
    // The loop went away before the connection was made.
    conn_.reset();
    PQfinish(pg_);
    pool_->Unreserve();
  }

  void Start() {
    pg_ = BeginConnect(pool_->settings().conninfo);
    if (pg_ == nullptr || PQstatus(pg_) == CONNECTION_BAD) {
      Fail(ConnectFailure(pg_));
      return;
    }
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec || self->finished_) return;
      self->timed_out_ = true;
      self->Fail(ConnectTimedOut());
    });
    Step(PGRES_POLLING_WRITING);  // as libpq asks before the first poll
  }

 private:
  void Step(PostgresPollingStatusType state) {
    switch (state) {
      case PGRES_POLLING_OK:
        SetUp();
        return;
      case PGRES_POLLING_FAILED:
        Fail(ConnectFailure(pg_));
        return;
      default:
        // libpq may close its socket and open another between steps (the next address of a
        // name, a retry without TLS), so each step watches the socket afresh.
        if (!Watch()) return;
        socket_.async_wait(state == PGRES_POLLING_READING ? Descriptor::wait_read : Descriptor::wait_write,
                           [self = shared_from_this()](error_code ec) {
                             if (ec || self->finished_) return;
                             self->Unwatch();  // while the socket is surely still open
                             self->Step(PQconnectPoll(self->pg_));
                           });
    }
  }

  // The connection is made: its session's settings next, then it is the pool's.
  void SetUp() {
    conn_ = pool_->Adopt(std::exchange(pg_, nullptr));
    const std::string& setup = pool_->session_setup();
    if (setup.empty()) {
      Succeed();
      return;
    }
    if (!Watch()) return;
    if (PQsendQuery(conn_->pg(), setup.c_str()) == 0) {
      Fail(ResultError(conn_->pg(), nullptr));
      return;
    }
    Flush();
  }

  void Flush() {
    const int flushed = PQflush(conn_->pg());
    if (flushed < 0) {
      Fail(ResultError(conn_->pg(), nullptr));
    } else if (flushed == 0) {
      Collect();
    } else {
      WaitThen(Descriptor::wait_write, &Connector::Flush);
    }
  }

  void Collect() {
    PGconn* pg = conn_->pg();
    if (!lost_ && PQisBusy(pg)) {
      WaitThen(Descriptor::wait_read, &Connector::Collect);
      return;
    }
    PGresult* first = nullptr;
    while (PGresult* result = PQgetResult(pg)) {
      if (first == nullptr) {
        first = result;
      } else {
        PQclear(result);
      }
    }
    const bool ok = first != nullptr && PQresultStatus(first) == PGRES_COMMAND_OK;
    Error error = ok ? Error() : ResultError(pg, first);
    PQclear(first);
    if (ok) {
      Succeed();
    } else {
      Fail(std::move(error));
    }
  }

  void WaitThen(Descriptor::wait_type type, void (Connector::*then)()) {
    socket_.async_wait(type, [self = shared_from_this(), then](error_code ec) {
      if (ec || self->finished_) return;
      if (!PQconsumeInput(self->conn_->pg())) self->lost_ = true;  // PQgetResult then reports it
      ((*self).*then)();
    });
  }

  PGconn* pg() const { return conn_ ? conn_->pg() : pg_; }

  // A duplicate of libpq's descriptor, as SocketWatch keeps: libpq may close its socket between
  // two steps, and the number then be another connection's by the time this one lets go of it.
  bool Watch() {
    Unwatch();
    error_code ec;
    const int own = DuplicateForWatch(PQsocket(pg()));
    if (own >= 0) {
      socket_.assign(own, ec);
      if (!ec) return true;
      ::close(own);
    }
    Fail(Error("database connection cannot be watched by the event loop"));
    return false;
  }

  // libpq's socket is never closed here; the duplicate is.
  void Unwatch() {
    if (!socket_.is_open()) return;
    error_code ignored;
    socket_.cancel(ignored);
    ::close(socket_.release());
  }

  void Succeed() { End(std::move(conn_)); }

  void Fail(Error error) {
    if (conn_) {
      Unwatch();
      conn_.reset();
    }
    PQfinish(std::exchange(pg_, nullptr));
    pool_->Unreserve();
    End(std::unexpected(std::move(error)));
  }

  void End(Result<ConnPtr> made) {
    finished_ = true;
    Unwatch();
    timer_.cancel();
    // As a wait's answer sets the thread's note: a connection not made in time is a deadline.
    ClearDeadlineNote();
    if (timed_out_) NoteDeadlineExceeded();
    auto done = std::move(done_);
    done(std::move(made));
  }

  std::shared_ptr<PoolImpl> pool_;
  Descriptor socket_;
  asio::steady_timer timer_;
  const Clock::time_point deadline_;
  Done<ConnPtr> done_;
  PGconn* pg_ = nullptr;  // while connecting
  ConnPtr conn_;          // once connected, while its session is set up
  bool lost_ = false;
  bool timed_out_ = false;
  bool finished_ = false;
};

}  // namespace

void PoolImpl::StartConnect(asio::io_context& loop, Clock::time_point deadline, Done<ConnPtr> done) {
  std::make_shared<Connector>(shared_from_this(), loop, deadline, std::move(done))->Start();
}

}  // namespace nookery::db::detail
