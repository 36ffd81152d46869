#pragma once
// Handing work to a loop from another thread only while that loop still takes it. A loop that is
// being destroyed closes its gate first, before its reactor or its queue are torn down, so that a
// thread giving back a connection never posts to a loop that is going or gone. Layer only (pool.cpp).

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <mutex>
#include <utility>

namespace nookery::db::detail {

class LoopGate {
 public:
  // The gate of `loop`, made on first use; call it while the loop surely lives (on its thread, or
  // from the code that is about to run something on it).
  static std::shared_ptr<LoopGate> Of(boost::asio::io_context& loop);

  explicit LoopGate(boost::asio::io_context& loop) : loop_(&loop) {}

  // Posts `handler` to the loop; false when the loop is closing, and the handler is then destroyed
  // unrun, outside the gate's lock. A handler posted in time may still be destroyed unrun if the
  // loop is destroyed before it runs: whatever it carries must give itself back when destroyed.
  template <typename Handler>
  bool Post(Handler handler) {
    {
      std::lock_guard lock(mutex_);
      if (loop_ != nullptr) {
        boost::asio::post(*loop_, std::move(handler));
        return true;
      }
    }
    return false;  // `handler` goes here
  }

  // Called once, as the loop's destruction begins.
  void Close() {
    std::lock_guard lock(mutex_);
    loop_ = nullptr;
  }

 private:
  std::mutex mutex_;
  boost::asio::io_context* loop_;  // null once closed
};

}  // namespace nookery::db::detail
