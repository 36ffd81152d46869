// A watched connection whose socket libpq closes by itself (the server went away) must not take a
// stranger out of the loop's reactor when the watch goes: the system hands the freed number to the
// next socket opened, such as a client's connection accepted meanwhile, which then waits for a read
// that never comes (seen as a request left unanswered until its head timeout during an outage).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "internal/services/db/socket_watch.hpp"

namespace {

namespace asio = boost::asio;

TEST(SocketWatch, ASocketClosedUnderTheWatchLeavesItsNumbersNextOwnerWatched) {
  asio::io_context loop;
  int db[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, db), 0);
  auto watch = nookery::db::detail::SocketWatch::Open(loop, db[0]);
  ASSERT_TRUE(watch);
  // libpq drops the connection: its descriptor is closed while the watch still holds it.
  ::close(db[0]);
  ::close(db[1]);

  // The next socket opened takes the lowest free number, the one libpq just gave up.
  int client[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, client), 0);
  asio::posix::stream_descriptor stranger(loop, client[0]);
  bool readable = false;
  stranger.async_wait(asio::posix::stream_descriptor::wait_read,
                      [&](const boost::system::error_code& ec) { readable = !ec; });

  watch.reset();  // the pool lets go of the lost connection
  ASSERT_EQ(::write(client[1], "x", 1), 1);
  // Bounded for a broken build only; the wait completes as soon as the byte is there.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !readable && std::chrono::steady_clock::now() < until;) {
    loop.run_for(std::chrono::milliseconds(100));
    loop.restart();
  }
  EXPECT_TRUE(readable) << "the socket that took the closed one's number was taken out of the reactor";
  ::close(client[1]);
}

}  // namespace
