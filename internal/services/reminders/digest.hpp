#pragma once
// The daily reminder digest: once a day, from REMINDERS_HOUR in REMINDERS_TIMEZONE, one mail to
// each address of REMINDERS_EMAIL with the reminders due today or overdue and those of the next
// days, in plain text and HTML.
//
// A day is claimed in the database before anything is sent (reminder_digest, one row per day),
// so restarts and several instances send it once. A failed delivery is logged and tried again
// later, waiting twice as long each time; addresses that already have the mail are skipped. It
// all runs on a thread of its own and never on a request's.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/core/instant.hpp"
#include "internal/interfaces/details.hpp"
#include "internal/interfaces/env.hpp"
#include "internal/interfaces/mailer.hpp"

namespace date {
class time_zone;
}

namespace nookery::services::reminders {

struct DigestSettings {
  std::vector<std::string> recipients;
  int64_t hour = 8;
  const date::time_zone* zone = nullptr;
  // How long a claim keeps other instances off: longer than one round of sends can take.
  std::chrono::minutes lease{15};
  int64_t max_attempts = 8;
  std::chrono::minutes first_retry{1};  // doubled after each failure, at most an hour
};

// The settings of the Env. Nothing when REMINDERS_EMAIL is empty; an error naming the setting
// when an address, the hour or the zone is unusable.
Result<std::optional<DigestSettings>> SettingsFrom(const interfaces::Env& env);

enum class TickResult {
  kNotYet,      // before the hour
  kNotClaimed,  // sent, empty, given up, waiting for a retry, or another instance holds it
  kNothingDue,
  kSent,
  kRetrying,  // a delivery failed; tried again later
  kGaveUp,
  kError,  // the database could not be asked; the next tick asks again
};

using Clock = std::function<SysMicros()>;

class DigestSender {
 public:
  DigestSender(DigestSettings settings, const interfaces::ThingDetailsRepository& details,
               const interfaces::ReminderDeliveryRepository& delivery, const interfaces::Mailer& mailer,
               Clock clock);
  ~DigestSender();
  DigestSender(const DigestSender&) = delete;
  DigestSender& operator=(const DigestSender&) = delete;

  // One look at the clock: claims and sends the day's digest when it is due.
  TickResult Tick();

  // Ticks every `period` on a thread of its own until Stop (or destruction).
  void Start(std::chrono::milliseconds period = std::chrono::seconds(60));
  void Stop();

 private:
  std::chrono::minutes Backoff(int64_t attempts) const;

  DigestSettings settings_;
  const interfaces::ThingDetailsRepository& details_;
  const interfaces::ReminderDeliveryRepository& delivery_;
  const interfaces::Mailer& mailer_;
  Clock clock_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// The system clock, to the microsecond.
SysMicros SystemNow();

}  // namespace nookery::services::reminders
