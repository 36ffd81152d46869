/*
 * Sends one reminder mail a day and keeps the state of that day in the delivery repository.
 * SettingsFrom turns the environment into checked settings, and the thread made by Start calls
 * Tick once a period. Tick checks the local hour, claims the day, composes the mail and sends it
 * address by address; every return after a successful claim has first called FinishDigest with the
 * outcome and the addresses served so far. mutex_ guards stopping_ and is not held while a tick
 * runs.
 */
#include "internal/services/reminders/digest.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>

#include "internal/core/log.hpp"
#include "internal/reminders/digest.hpp"

namespace nookery::services::reminders {

namespace {

// Runs of separators give no empty entries: "a@x, b@x;" yields two addresses.
std::vector<std::string> SplitAddresses(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

bool PlausibleAddress(std::string_view a) {
  const std::size_t at = a.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == a.size()) return false;
  // The cast keeps bytes above 0x7F, negative where char is signed, from counting as control
  // characters.
  return std::none_of(a.begin(), a.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x21 || c == '<' || c == '>' || c == '"' || c == 0x7F;
  });
}

}  // namespace

SysMicros SystemNow() { return date::floor<std::chrono::microseconds>(std::chrono::system_clock::now()); }

Result<std::optional<DigestSettings>> SettingsFrom(const interfaces::Env& env) {
  DigestSettings s;
  s.recipients = SplitAddresses(env.GetRemindersEmail());
  // Without recipients the hour and zone are not looked at, so a bad value there is no error.
  if (s.recipients.empty()) return std::optional<DigestSettings>();
  for (const auto& r : s.recipients) {
    if (!PlausibleAddress(r)) return std::unexpected(Error("REMINDERS_EMAIL: \"" + r + "\" is not a mail address"));
  }
  s.hour = env.GetRemindersHour();
  if (s.hour < 0 || s.hour > 23) return std::unexpected(Error("REMINDERS_HOUR must be an hour from 0 to 23"));
  std::string zone = env.GetRemindersTimezone();
  if (zone.empty()) zone = "UTC";
  try {
    s.zone = date::locate_zone(zone);
  } catch (...) {
    return std::unexpected(Error("REMINDERS_TIMEZONE: \"" + zone + "\" is not a time zone"));
  }
  return std::optional<DigestSettings>(std::move(s));
}

DigestSender::DigestSender(DigestSettings settings, const interfaces::ThingDetailsRepository& details,
                           const interfaces::ReminderDeliveryRepository& delivery, const interfaces::Mailer& mailer,
                           Clock clock)
    : settings_(std::move(settings)), details_(details), delivery_(delivery), mailer_(mailer), clock_(std::move(clock)) {
  if (settings_.zone == nullptr) settings_.zone = date::locate_zone("UTC");
  if (!clock_) clock_ = SystemNow;
}

DigestSender::~DigestSender() { Stop(); }

// With a first_retry of 1 minute the waits run 1, 2, 4, 8, 16, 32, then 60: the seventh would be
// 64 and is cut. The loop ends once the wait reaches an hour, so a large count cannot overflow it.
std::chrono::minutes DigestSender::Backoff(int64_t attempts) const {
  auto wait = settings_.first_retry;
  for (int64_t i = 1; i < attempts && wait < std::chrono::hours(1); ++i) wait *= 2;
  return std::min<std::chrono::minutes>(wait, std::chrono::hours(1));
}

TickResult DigestSender::Tick() {
  const SysMicros now = clock_();
  const auto local = settings_.zone->to_local(now);
  const date::local_days day = date::floor<date::days>(local);
  // Wall-clock time since local midnight: with hour 8, 07:59 is too early, while 08:00 or a later
  // time that day goes on, so a process started in the afternoon still tries to claim the day.
  if (local - day < std::chrono::hours(settings_.hour)) return TickResult::kNotYet;
  const std::string day_text = date::format("%F", day);

  auto claim = delivery_.ClaimDigest(day_text, Instant(now), Instant(now + settings_.lease));
  if (!claim) {
    LogLine("reminder digest " + day_text + ": " + claim.error().message());
    return TickResult::kError;
  }
  if (!*claim) return TickResult::kNotClaimed;
  const int64_t attempts = (*claim)->attempts;
  std::vector<std::string> delivered = (*claim)->delivered;

  auto retry = [&](const std::string& why) {
    if (attempts >= settings_.max_attempts) {
      LogLine("reminder digest " + day_text + ": giving up after " + std::to_string(attempts) + " attempts: " + why);
      if (auto err = delivery_.FinishDigest(day_text, "failed", delivered, why, Instant(now))) {
        LogLine("reminder digest " + day_text + ": " + err->message());
      }
      return TickResult::kGaveUp;
    }
    const auto wait = Backoff(attempts);
    LogLine("reminder digest " + day_text + ": attempt " + std::to_string(attempts) + " failed, next in " +
            std::to_string(wait.count()) + " min: " + why);
    if (auto err = delivery_.FinishDigest(day_text, "pending", delivered, why, Instant(now + wait))) {
      LogLine("reminder digest " + day_text + ": " + err->message());
    }
    return TickResult::kRetrying;
  };

  // The next local midnight as a UTC instant. The choose argument matters where clocks change at
  // midnight: without it to_sys throws for a local time that occurs twice or not at all.
  const SysMicros end_of_today = settings_.zone->to_sys(day + date::days(1), date::choose::earliest);
  auto due = details_.GetReminders(std::nullopt, Instant(end_of_today + date::days(nookery::reminders::kDigestDaysAhead)));
  if (!due) return retry(due.error().message());
  auto mail = nookery::reminders::ComposeDigest(*due, settings_.zone, day_text, end_of_today);
  if (!mail) {
    if (auto err = delivery_.FinishDigest(day_text, "empty", delivered, "", Instant(now))) {
      LogLine("reminder digest " + day_text + ": " + err->message());
    }
    return TickResult::kNothingDue;
  }

  std::string failures;
  for (const auto& to : settings_.recipients) {
    if (std::find(delivered.begin(), delivered.end(), to) != delivered.end()) continue;
    if (auto err = mailer_.SendAlternative(to, mail->subject, mail->text, mail->html)) {
      failures += (failures.empty() ? "" : "; ") + to + ": " + err->message();
    } else {
      delivered.push_back(to);
    }
  }
  // One failed address does not stop the others. With three recipients and the second failing, two
  // are recorded as delivered and the next attempt mails just the one left.
  if (!failures.empty()) return retry(failures);
  if (auto err = delivery_.FinishDigest(day_text, "sent", delivered, "", Instant(now))) {
    LogLine("reminder digest " + day_text + ": " + err->message());
  }
  return TickResult::kSent;
}

void DigestSender::Start(std::chrono::milliseconds period) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this, period] {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      try {
        Tick();
      } catch (const std::exception& e) {
        LogLine(std::string("reminder digest: ") + e.what());
      }
      lock.lock();
      // Waits a full period after the tick has ended, unless Stop sets the flag and wakes it
      // sooner.
      wake_.wait_for(lock, period, [this] { return stopping_; });
    }
  });
}

void DigestSender::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined without the mutex, which the loop must take to see the flag; a tick under way is
  // finished first. A thread cannot join itself, hence the id check.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace nookery::services::reminders
