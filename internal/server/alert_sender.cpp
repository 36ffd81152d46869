/*
 * Sends alert mails from one background thread, so that callers of Enqueue do not wait for the
 * mail server. Run takes bodies from a bounded queue and either sends them or, beyond the limits
 * per minute and per hour, discards them and counts them for the next mail. The state is shared by
 * pointer between the sender and the detached thread, guarded by one mutex, with one condition
 * variable for every kind of change.
 */
#include "internal/server/alert_sender.hpp"

#include <fmt/format.h>

#include "internal/core/log.hpp"

namespace nookery::server {

struct AlertSender::State {
  Send send;
  AlertLimits limits;
  Now now;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::deque<std::string> queue;
  bool sending = false;
  bool stopping = false;
  bool started = false;
  bool finished = false;
  // When the mails of the last hour went out, oldest first.
  std::deque<Clock::time_point> sent_at;
  // Since the last mail that went out.
  std::size_t held_since_mail = 0;
  // Reset with each mail attempt, whereas the totals keep growing.
  std::size_t dropped_since_mail = 0;
  Counts totals;

  // Whether a mail may go out now, by the two windows. Called with the lock held.
  bool WithinLimits(Clock::time_point t) {
    while (!sent_at.empty() && t - sent_at.front() >= std::chrono::hours(1)) sent_at.pop_front();
    // Entries an hour old or older are gone by now, so the size is the count for the hour. A limit
    // of 0 holds back every alert.
    if (static_cast<int>(sent_at.size()) >= limits.per_hour) return false;
    int last_minute = 0;
    // Walks from the newest entry and stops at the first one a minute old: with mails at 0 s and
    // 50 s, a check at 61 s counts one.
    for (auto it = sent_at.rbegin(); it != sent_at.rend() && t - *it < std::chrono::minutes(1); ++it) ++last_minute;
    return last_minute < limits.per_minute;
  }
};

AlertSender::AlertSender(Send send, AlertLimits limits, Now now) : state_(std::make_shared<State>()) {
  state_->send = std::move(send);
  state_->limits = limits;
  state_->now = now ? std::move(now) : Now([] { return Clock::now(); });
}

// Bodies still queued are not sent. The thread owns a reference to the state, so it may outlast
// this wait.
AlertSender::~AlertSender() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->changed.notify_all();
  // A send stuck on a silent server ends by its own deadlines; nobody needs to wait for that.
  state_->changed.wait_for(lock, std::chrono::seconds(1), [&] { return !state_->started || state_->finished; });
}

void AlertSender::Enqueue(std::string body) {
  std::lock_guard lock(state_->mutex);
  State& s = *state_;
  if (s.stopping) return;
  if (s.queue.size() >= s.limits.queue) {
    // Only the first drop since the last mail is logged, to keep a flood of alerts out of the log.
    if (s.dropped_since_mail++ == 0) LogLine("error alert queue is full: alerts are dropped until it drains");
    ++s.totals.dropped;
    return;
  }
  s.queue.push_back(std::move(body));
  if (!s.started) {
    s.started = true;
    std::thread(Run, state_).detach();
  }
  s.changed.notify_all();
}

void AlertSender::Run(std::shared_ptr<State> state) {
  State& s = *state;
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.changed.wait(lock, [&] { return s.stopping || !s.queue.empty(); });
    if (s.stopping) break;
    std::string body = std::move(s.queue.front());
    s.queue.pop_front();
    const Clock::time_point t = s.now();
    if (!s.WithinLimits(t)) {
      if (s.held_since_mail++ == 0) {
        LogLine(fmt::format("error alert mails held back: at most {} a minute and {} an hour are sent",
                            s.limits.per_minute, s.limits.per_hour));
      }
      ++s.totals.held_back;
      s.changed.notify_all();
      continue;
    }
    // Recorded before sending, so a failed mail uses up the limits too.
    s.sent_at.push_back(t);
    if (s.held_since_mail > 0) {
      body += fmt::format("\n\n{} earlier error alert(s) held back: at most {} mails are sent a minute and {} an hour.",
                          s.held_since_mail, s.limits.per_minute, s.limits.per_hour);
      LogLine(fmt::format("{} error alert mail(s) were held back before this one", s.held_since_mail));
    }
    if (s.dropped_since_mail > 0) {
      body += fmt::format("\n\n{} earlier error alert(s) dropped: the alert queue was full.", s.dropped_since_mail);
    }
    s.held_since_mail = 0;
    s.dropped_since_mail = 0;
    // Set before the lock is released, so WaitIdle does not take an empty queue for idle while
    // this mail is under way.
    s.sending = true;
    // Counts attempts: three mails with one failure give sent 3 and failed 1.
    ++s.totals.sent;
    // Sending can be slow, and holding the mutex would block Enqueue for that long.
    lock.unlock();
    MaybeError error = s.send(body);
    if (error) LogLine("error alert mail not sent: " + error->message());
    lock.lock();
    if (error) ++s.totals.failed;
    s.sending = false;
    s.changed.notify_all();
  }
  s.finished = true;
  s.changed.notify_all();
}

bool AlertSender::WaitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->queue.empty() && !state_->sending; });
}

AlertSender::Counts AlertSender::counts() const {
  std::lock_guard lock(state_->mutex);
  return state_->totals;
}

}  // namespace nookery::server
