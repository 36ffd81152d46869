// The background sender of error alerts, with a clock the test moves and a send it records.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "internal/server/alert_sender.hpp"

namespace nookery::server {
namespace {

using namespace std::chrono_literals;

struct Recorder {
  std::mutex mutex;
  std::vector<std::string> bodies;
  std::optional<std::string> fail_with;

  AlertSender::Send Send() {
    return [this](std::string_view body) -> MaybeError {
      std::lock_guard lock(mutex);
      bodies.emplace_back(body);
      if (fail_with) return Error(*fail_with);
      return std::nullopt;
    };
  }
};

struct FakeClock {
  std::atomic<AlertSender::Clock::rep> ticks{0};
  AlertSender::Now Now() {
    return [this] { return AlertSender::Clock::time_point(AlertSender::Clock::duration(ticks.load())); };
  }
  void Advance(std::chrono::seconds s) {
    ticks += std::chrono::duration_cast<AlertSender::Clock::duration>(s).count();
  }
};

TEST(AlertSender, AtMost20AMinuteAnd200AnHourAndTheNextMailNamesWhatWasHeldBack) {
  Recorder sent;
  FakeClock clock;
  AlertSender sender(sent.Send(), AlertLimits{.queue = 1000}, clock.Now());

  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 25; ++i) sender.Enqueue("error " + std::to_string(i));
  ASSERT_TRUE(sender.WaitIdle());
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(sent.bodies.size(), 20u);
  EXPECT_EQ(sent.bodies[0], "error 0");
  EXPECT_EQ(sent.bodies[19], "error 19");
  EXPECT_EQ(sender.counts().held_back, 5u);
  EXPECT_NE(log.find("error alert mails held back: at most 20 a minute and 200 an hour are sent\n"),
            std::string::npos)
      << log;

  // Within the same minute nothing more goes out.
  clock.Advance(59s);
  sender.Enqueue("still held");
  ASSERT_TRUE(sender.WaitIdle());
  EXPECT_EQ(sent.bodies.size(), 20u);

  // The minute has passed: the next mail goes, naming the six held back; the one after does not.
  clock.Advance(1s);
  ::testing::internal::CaptureStderr();
  sender.Enqueue("error 25");
  sender.Enqueue("error 26");
  ASSERT_TRUE(sender.WaitIdle());
  const std::string later = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(sent.bodies.size(), 22u);
  EXPECT_EQ(sent.bodies[20],
            "error 25\n\n6 earlier error alert(s) held back: at most 20 mails are sent a minute and 200 an hour.");
  EXPECT_EQ(sent.bodies[21], "error 26");
  EXPECT_NE(later.find("6 error alert mail(s) were held back before this one\n"), std::string::npos) << later;

  // The hour: 200 in all (the last minute's final two are held back), then nothing until the
  // first of them is an hour old.
  for (int minute = 0; minute < 9; ++minute) {
    clock.Advance(60s);
    for (int i = 0; i < 20; ++i) sender.Enqueue("hour");
    ASSERT_TRUE(sender.WaitIdle());
  }
  EXPECT_EQ(sent.bodies.size(), 200u);
  clock.Advance(60s);
  sender.Enqueue("over the hour");
  ASSERT_TRUE(sender.WaitIdle());
  EXPECT_EQ(sent.bodies.size(), 200u);
  clock.Advance(1min);  // 11 minutes after the first 20: still within their hour
  sender.Enqueue("over the hour");
  ASSERT_TRUE(sender.WaitIdle());
  EXPECT_EQ(sent.bodies.size(), 200u);
  clock.Advance(49min);
  sender.Enqueue("after the hour");
  ASSERT_TRUE(sender.WaitIdle());
  ASSERT_EQ(sent.bodies.size(), 201u);
  EXPECT_TRUE(sent.bodies.back().starts_with("after the hour\n\n4 earlier error alert(s) held back"))
      << sent.bodies.back();
}

TEST(AlertSender, AFullQueueDropsAndCountsWhileTheServerHangs) {
  // The send blocks until the test lets it go, as a server that accepted and never answers.
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  int started = 0;
  std::vector<std::string> bodies;
  AlertSender::Send send = [&](std::string_view body) -> MaybeError {
    std::unique_lock lock(mutex);
    bodies.emplace_back(body);
    ++started;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return Error("smtp: read from 127.0.0.1:25: Connection timed out");
  };
  FakeClock clock;
  AlertSender sender(send, AlertLimits{.queue = 3}, clock.Now());

  ::testing::internal::CaptureStderr();
  sender.Enqueue("first");
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return started == 1; });
  }
  // The first is being sent; three wait; the rest find the queue full. None of it blocks.
  for (int i = 0; i < 10; ++i) sender.Enqueue("more " + std::to_string(i));
  EXPECT_EQ(sender.counts().dropped, 7u);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(sender.WaitIdle());
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies[1], "more 0\n\n7 earlier error alert(s) dropped: the alert queue was full.");
  EXPECT_EQ(bodies[2], "more 1");
  EXPECT_EQ(sender.counts().failed, 4u);
  EXPECT_NE(log.find("error alert queue is full: alerts are dropped until it drains\n"), std::string::npos) << log;
  EXPECT_NE(log.find("error alert mail not sent: smtp: read from 127.0.0.1:25: Connection timed out\n"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace nookery::server
