#include "internal/services/db/socket_watch.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <mutex>
#include <unordered_set>

#include "internal/services/db/connection.hpp"

namespace nookery::db::detail {

namespace asio = boost::asio;

// The watches registered with one loop. Shared by the loop's service and by each watch, so that
// either may go first.
struct WatchBook {
  std::mutex mutex;
  bool open = true;
  std::unordered_set<SocketWatch*> watches;

  static void LetGo(SocketWatch& watch) {
    if (!watch.socket_) return;
    boost::system::error_code ignored;
    watch.socket_->cancel(ignored);
    // The watch's own copy of the descriptor: closing it never touches libpq's.
    ::close(watch.socket_->release());
    watch.socket_.reset();
  }
};

namespace {

// Lives as long as its loop; shut down before the loop's reactor, which was there before it.
class LoopWatches final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit LoopWatches(asio::execution_context& context) : service(context) {}

  const std::shared_ptr<WatchBook>& book() const { return book_; }

 private:
  void shutdown() override {
    std::lock_guard lock(book_->mutex);
    book_->open = false;
    for (SocketWatch* watch : book_->watches) WatchBook::LetGo(*watch);
    book_->watches.clear();
  }

  std::shared_ptr<WatchBook> book_ = std::make_shared<WatchBook>();
};

}  // namespace

std::shared_ptr<SocketWatch> SocketWatch::Open(asio::io_context& loop, int fd) {
  // The descriptor first: it brings the reactor, which must outlive the book's service.
  asio::posix::stream_descriptor socket(loop);
  boost::system::error_code ec;
  const int own = DuplicateForWatch(fd);
  if (own < 0) return nullptr;
  socket.assign(own, ec);
  if (ec) {
    ::close(own);
    return nullptr;
  }
  // libpq keeps its socket non-blocking; saying so spares Asio a call before each wait.
  socket.native_non_blocking(true, ec);
  const std::shared_ptr<WatchBook>& book = asio::use_service<LoopWatches>(loop).book();
  std::shared_ptr<SocketWatch> watch(new SocketWatch(book, loop));
  std::lock_guard lock(book->mutex);
  if (!book->open) {
    ::close(socket.release());
    return nullptr;
  }
  watch->socket_.emplace(std::move(socket));
  book->watches.insert(watch.get());
  return watch;
}

SocketWatch::~SocketWatch() {
  std::lock_guard lock(book_->mutex);
  book_->watches.erase(this);
  WatchBook::LetGo(*this);
}

int DuplicateForWatch(int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

asio::posix::stream_descriptor* WatchOn(asio::io_context& loop, Connection& conn) {
  // A watch whose loop let go of it is renewed too: a new loop may sit where a destroyed one was.
  if (!conn.watch || conn.watch->loop() != &loop || !conn.watch->socket()) {
    conn.watch.reset();  // another loop's: taken out of that reactor
    conn.watch = SocketWatch::Open(loop, PQsocket(conn.pg()));
  }
  return conn.watch && conn.watch->socket() ? &*conn.watch->socket() : nullptr;
}

}  // namespace nookery::db::detail
