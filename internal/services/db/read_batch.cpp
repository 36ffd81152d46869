#include "internal/services/db/read_batch.hpp"

#include <libpq-fe.h>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "internal/core/deadline.hpp"
#include "internal/services/db/async_query.hpp"
#include "internal/services/db/socket_watch.hpp"

namespace nookery::db::detail {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// More would keep the last read of a batch waiting longer for the others than it saves.
constexpr size_t kMaxBatch = 8;

struct QueuedRead {
  std::string sql;
  std::vector<Param> params;
  Done<Rows> done;
};

// What one loop knows and holds for the batches: the reads of the current turn, per pool, and how
// many rows each statement has answered with at most. Used on the loop's thread only.
class LoopReads final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit LoopReads(asio::execution_context& context) : service(context) {}

  // The reads queued for `pool` in this turn; empty when a flush is still to be posted.
  std::vector<QueuedRead>& QueueOf(const PoolImpl* pool) {
    for (Queue& q : queues_) {
      if (q.pool == pool) return q.reads;
    }
    return queues_.emplace_back(Queue{pool, {}}).reads;
  }

  // Most rows an answer to `sql` has had here, -1 while none has come back. The entry stays put
  // while the table grows, so a read's answer may write to it later.
  int& MostRows(const std::string& sql) { return most_rows_.try_emplace(sql, -1).first->second; }

 private:
  struct Queue {
    const PoolImpl* pool;
    std::vector<QueuedRead> reads;
  };
  void shutdown() override { queues_.clear(); }

  std::vector<Queue> queues_;
  std::unordered_map<std::string, int> most_rows_;
};

// Gives a read its answer as the single reads do: the deadline note set for the callback.
void Give(Done<Rows>& done, Result<Rows> answer, bool deadline) {
  NoteAnswer(answer, deadline);
  auto callback = std::move(done);
  callback(std::move(answer));
}

void Alone(const std::shared_ptr<PoolImpl>& pool, asio::io_context& loop, QueuedRead& read) {
  StartAsyncQuery(pool, loop, std::move(read.sql), std::move(read.params), std::move(read.done));
}

// Several reads on one connection in pipeline mode, ended by one sync: they run in the server one
// after the other (each with its own statement timeout), and an error skips those after it up to
// the sync; these go again alone.
class ReadBatch final : public std::enable_shared_from_this<ReadBatch> {
 public:
  ReadBatch(std::shared_ptr<PoolImpl> pool, asio::io_context& loop, ConnPtr conn, std::vector<QueuedRead> reads)
      : pool_(std::move(pool)), loop_(loop), conn_(std::move(conn)), timer_(loop) {
    reads_.reserve(reads.size());
    for (QueuedRead& read : reads) reads_.push_back(Read{std::move(read), {}, {}, nullptr});
  }

  ~ReadBatch() {
    // Only when the loop went away with the batch still open (the service stopping).
    for (Read& read : reads_) PQclear(read.result);
    if (conn_) {
      conn_->broken = true;
      pool_->Release(std::move(conn_));
    }
  }

  void Start() {
    conn_->unsent = false;
    if (WatchOn(loop_, *conn_) == nullptr || !Send()) {
      conn_->broken = true;
      End(Ending::kLost);
      return;
    }
    ArmTimer();
    Flush();
  }

 private:
  struct Read {
    QueuedRead queued;
    std::vector<Oid> types;
    std::vector<const char*> values;
    PGresult* result = nullptr;  // the first result for it: the prepare's when that failed
  };
  // One command of the pipeline: a read's prepare or its execution.
  struct Command {
    size_t read;
    bool prepare;
    std::string name;  // the statement name a prepare creates
  };
  enum class Ending { kSynced, kLost, kTimedOut };

  // Queues every read, preparing the statements this connection lacks (each once), then the sync.
  bool Send() {
    PGconn* pg = conn_->pg();
    if (PQenterPipelineMode(pg) == 0) return false;
    std::unordered_map<std::string_view, std::string> preparing;
    for (size_t i = 0; i < reads_.size(); ++i) {
      Read& read = reads_[i];
      for (const Param& p : read.queued.params) {
        read.types.push_back(p.type_oid());
        read.values.push_back(p.is_null() ? nullptr : p.value().c_str());
      }
      const int n = static_cast<int>(read.types.size());
      const std::string* name = conn_->PreparedName(read.queued.sql);
      if (name == nullptr) {
        auto [it, fresh] = preparing.try_emplace(read.queued.sql);
        if (fresh) {
          it->second = conn_->NextPreparedName();
          if (PQsendPrepare(pg, it->second.c_str(), read.queued.sql.c_str(), n, n == 0 ? nullptr : read.types.data()) == 0) {
            return false;
          }
          commands_.push_back({i, true, it->second});
        }
        name = &it->second;
      }
      if (PQsendQueryPrepared(pg, name->c_str(), n, n == 0 ? nullptr : read.values.data(), nullptr, nullptr, 1) == 0) {
        return false;
      }
      commands_.push_back({i, false, {}});
    }
    return PQpipelineSync(pg) == 1;
  }

  void Flush() {
    const int flushed = PQflush(conn_->pg());
    if (flushed < 0) {
      conn_->broken = true;
      End(Ending::kLost);
    } else if (flushed == 0) {
      Collect();
    } else {
      Wait(asio::posix::stream_descriptor::wait_write, &ReadBatch::Flush);
    }
  }

  // Takes each command's result as it comes, up to the sync.
  void Collect() {
    PGconn* pg = conn_->pg();
    bool idle_end = false;  // a command's end seen with nothing new in between
    for (;;) {
      if (!lost_ && PQisBusy(pg)) {
        Wait(asio::posix::stream_descriptor::wait_read, &ReadBatch::Collect);
        return;
      }
      PGresult* result = PQgetResult(pg);
      if (result == nullptr) {
        if (lost_ || PQstatus(pg) != CONNECTION_OK || idle_end) {
          conn_->broken = true;
          End(Ending::kLost);
          return;
        }
        idle_end = true;
        continue;
      }
      idle_end = false;
      if (PQresultStatus(result) == PGRES_PIPELINE_SYNC) {
        PQclear(result);
        End(Ending::kSynced);
        return;
      }
      Take(result);
      ArmTimer();  // the server is getting on: each command has the whole wait again
    }
  }

  void Take(PGresult* result) {
    if (next_ >= commands_.size()) {
      PQclear(result);
      return;
    }
    const Command& command = commands_[next_++];
    Read& read = reads_[command.read];
    if (command.prepare && PQresultStatus(result) == PGRES_COMMAND_OK) {
      conn_->Remember(read.queued.sql, command.name);
      PQclear(result);
      return;
    }
    if (read.result == nullptr) {
      read.result = result;
    } else {
      PQclear(result);  // the execution after a failed prepare: skipped
    }
  }

  // Gives the connection back, then every answer; the reads left without one go again alone.
  void End(Ending ending) {
    finished_ = true;
    ++generation_;
    timer_.cancel();
    Unwatch();
    PGconn* pg = conn_->pg();
    struct Outcome {
      std::optional<Result<Rows>> answer;  // none: goes again alone
      bool deadline = false;
    };
    std::vector<Outcome> outcomes(reads_.size());
    for (size_t i = 0; i < reads_.size(); ++i) {
      PGresult* result = std::exchange(reads_[i].result, nullptr);
      const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_PIPELINE_ABORTED;
      if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        outcomes[i].answer.emplace(Rows(result));
        continue;
      }
      if (ending == Ending::kTimedOut) {
        outcomes[i] = {std::unexpected(TimedOut()), true};
      } else if (status != PGRES_PIPELINE_ABORTED && ending == Ending::kSynced) {
        if (PlanOutdated(result)) {
          conn_->Forget(reads_[i].queued.sql);  // prepared afresh when it goes again
        } else {
          const char* sqlstate = PQresultErrorField(result, PG_DIAG_SQLSTATE);
          outcomes[i] = {std::unexpected(ResultError(pg, result)), sqlstate != nullptr && kQueryCanceled == sqlstate};
        }
      }
      PQclear(result);
    }
    if (!conn_->broken && (ending != Ending::kSynced || PQexitPipelineMode(pg) != 1)) conn_->broken = true;
    pool_->Release(std::move(conn_));
    for (size_t i = 0; i < reads_.size(); ++i) {
      if (outcomes[i].answer) {
        Give(reads_[i].queued.done, std::move(*outcomes[i].answer), outcomes[i].deadline);
      } else {
        Alone(pool_, loop_, reads_[i].queued);
      }
    }
  }

  Error TimedOut() const {
    return NoAnswerWithin(
        std::chrono::duration_cast<std::chrono::milliseconds>(pool_->settings().statement_timeout + kAnswerGrace));
  }

  void Wait(asio::posix::stream_descriptor::wait_type type, void (ReadBatch::*then)()) {
    conn_->watch->socket()->async_wait(type, [self = shared_from_this(), watched = watched_, then](error_code ec) {
      if (ec || self->finished_ || watched != self->watched_) return;
      if (!PQconsumeInput(self->conn_->pg())) self->lost_ = true;
      ((*self).*then)();
    });
  }

  void Unwatch() {
    ++watched_;
    error_code ignored;
    if (conn_->watch && conn_->watch->socket()) conn_->watch->socket()->cancel(ignored);
  }

  // Nothing from the server for the statement timeout and its grace: what it still sends is
  // unknown, so the connection is closed, never reused.
  void ArmTimer() {
    const auto bound = pool_->settings().statement_timeout;
    if (bound.count() <= 0) return;
    const uint64_t armed = ++generation_;
    timer_.expires_after(bound + kAnswerGrace);
    timer_.async_wait([self = shared_from_this(), armed](error_code ec) {
      if (ec || self->finished_ || armed != self->generation_) return;
      self->conn_->broken = true;
      self->End(Ending::kTimedOut);
    });
  }

  std::shared_ptr<PoolImpl> pool_;
  asio::io_context& loop_;
  ConnPtr conn_;
  asio::steady_timer timer_;
  std::vector<Read> reads_;
  std::vector<Command> commands_;
  size_t next_ = 0;           // the command the next result belongs to
  uint64_t generation_ = 0;   // counts the timer's uses, so that a stale expiry does nothing
  uint64_t watched_ = 0;      // likewise for the socket's waits
  bool lost_ = false;
  bool finished_ = false;
};

// The reads of this turn: the batchable ones together, up to kMaxBatch on each idle connection
// there is, first, as only a batch needs one idle; then the rest alone.
void Flush(const std::shared_ptr<PoolImpl>& pool, asio::io_context& loop) {
  LoopReads& reads_here = asio::use_service<LoopReads>(loop);
  std::vector<QueuedRead> reads = std::exchange(reads_here.QueueOf(pool.get()), {});
  std::vector<QueuedRead> alone;
  std::vector<QueuedRead> batch;
  const auto send_batch = [&] {
    ConnPtr conn = batch.size() > 1 ? pool->TakeIdle(loop) : nullptr;
    if (conn) {
      std::make_shared<ReadBatch>(pool, loop, std::move(conn), std::move(batch))->Start();
    } else {
      std::move(batch.begin(), batch.end(), std::back_inserter(alone));
    }
    batch.clear();
  };
  for (QueuedRead& read : reads) {
    const int most = reads_here.MostRows(read.sql);
    if (most < 0 || most > 1) {
      alone.push_back(std::move(read));
      continue;
    }
    batch.push_back(std::move(read));
    if (batch.size() == kMaxBatch) send_batch();
  }
  send_batch();
  for (QueuedRead& read : alone) Alone(pool, loop, read);
}

}  // namespace

void QueueRead(std::shared_ptr<PoolImpl> pool, asio::io_context& loop, std::string sql, std::vector<Param> params,
               Done<Rows> done) {
  if (!loop.get_executor().running_in_this_thread()) {
    // Everything of a read happens on its loop's thread, so that nothing of it runs on two at once.
    asio::post(loop, [pool = std::move(pool), &loop, sql = std::move(sql), params = std::move(params),
                      done = std::move(done)]() mutable {
      StartAsyncQuery(std::move(pool), loop, std::move(sql), std::move(params), std::move(done));
    });
    return;
  }
  LoopReads& reads_here = asio::use_service<LoopReads>(loop);
  int& most = reads_here.MostRows(sql);
  // Learns from every answer how large this statement's answers are.
  Done<Rows> learning = [&most, done = std::move(done)](Result<Rows> rows) mutable {
    if (rows) most = std::max(most, rows->size());
    done(std::move(rows));
  };
  std::vector<QueuedRead>& queue = reads_here.QueueOf(pool.get());
  queue.push_back({std::move(sql), std::move(params), std::move(learning)});
  if (queue.size() == 1) asio::post(loop, [pool = std::move(pool), &loop] { Flush(pool, loop); });
}

}  // namespace nookery::db::detail
