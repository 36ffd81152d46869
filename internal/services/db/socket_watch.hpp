#pragma once
// A connection's socket kept registered with the reactor of the loop that reads on it. Putting a
// socket into epoll and taking it out again cost two system calls per read, more than the read's
// own receive; kept, a read on the same loop costs none. Layer only (pool.cpp).
//
// The watch never closes libpq's socket: it registers a duplicate of the descriptor of its own.
// libpq closes its socket by itself when the server goes away; had the reactor registered that
// very number, a number the system then gave to a new connection (a client's, accepted meanwhile)
// would be taken out of the reactor when the watch goes, and that client would never be read. A
// loop that is destroyed lets go of every watch on it first, while its reactor still lives; a
// watch dropped later does nothing more.

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <memory>
#include <optional>

namespace nookery::db::detail {

struct WatchBook;
class Connection;

class SocketWatch {
 public:
  // Registers `fd` with `loop`; null when the loop is being destroyed or the reactor refuses it.
  static std::shared_ptr<SocketWatch> Open(boost::asio::io_context& loop, int fd);

  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;
  ~SocketWatch();

  const boost::asio::io_context* loop() const { return loop_; }
  // Empty once the loop has let go of it. Used on the loop's thread only.
  std::optional<boost::asio::posix::stream_descriptor>& socket() { return socket_; }

 private:
  SocketWatch(std::shared_ptr<WatchBook> book, boost::asio::io_context& loop) : book_(std::move(book)), loop_(&loop) {}
  friend struct WatchBook;
class Connection;

  std::shared_ptr<WatchBook> book_;
  const boost::asio::io_context* loop_;
  std::optional<boost::asio::posix::stream_descriptor> socket_;
};

// A duplicate of `fd` (close-on-exec) for the reactor to register, or -1; the caller closes it.
int DuplicateForWatch(int fd);

// The connection's socket as watched by `loop`: kept from its last read there, or taken over from
// another loop's reactor; null when it cannot be watched.
boost::asio::posix::stream_descriptor* WatchOn(boost::asio::io_context& loop, Connection& conn);

}  // namespace nookery::db::detail
