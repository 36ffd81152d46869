#pragma once
// Error alert mails, sent off the request path: the error handler queues them here and one
// background thread hands them to the mailer, so a slow or silent mail server never holds a
// worker. Bounded three ways: the queue has a fixed size (more is dropped and counted), and at
// most `per_minute` / `per_hour` mails go out (more is held back and counted). The next mail that
// goes out names what was dropped or held back since the last one, in a line at the end of its
// body; the log says so too, and a failed delivery is logged.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "internal/core/error.hpp"

namespace nookery::server {

struct AlertLimits {
  std::size_t queue = 100;
  int per_minute = 20;
  int per_hour = 200;
};

class AlertSender {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  // Sends one alert with this body; the result is logged when it is an error.
  using Send = std::function<MaybeError(std::string_view body)>;

  explicit AlertSender(Send send, AlertLimits limits = {}, Now now = {});
  // Waits a moment for a send in progress, then leaves it to finish on its own.
  ~AlertSender();
  AlertSender(const AlertSender&) = delete;
  AlertSender& operator=(const AlertSender&) = delete;

  // Never blocks on the mail server.
  void Enqueue(std::string body);

  // Blocks until the queue is empty and no send is running (tests), or the timeout passes;
  // true when idle.
  bool WaitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  struct Counts {
    std::size_t sent = 0;       // handed to the mailer (delivered or not)
    std::size_t failed = 0;     // of those, the mailer reported an error
    std::size_t held_back = 0;  // over the per-minute or per-hour limit
    std::size_t dropped = 0;    // the queue was full
  };
  Counts counts() const;

 private:
  struct State;
  static void Run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace nookery::server
