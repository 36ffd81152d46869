/*
 * Counts login attempts in two tables, by name and by address, and refuses new ones while either
 * count is at its limit. Begin enters one mark under a shared id in both tables; the Attempt it
 * returns settles that mark through End once, by Failed, Succeeded or its destructor. One mutex
 * guards both tables, and the table helpers rely on their caller holding it.
 */
#include "internal/api/v1/auth/login_brake.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace nookery::api::v1::auth {

LoginBrake::LoginBrake(BrakeLimits limits, Now now)
    : limits_(limits), now_(now ? std::move(now) : Now([] { return Clock::now(); })) {}

// Nulling the source's pointer leaves one object in charge of the mark; otherwise the moved-from
// Attempt's destructor would take it back while the login is still running.
LoginBrake::Attempt::Attempt(Attempt&& other) noexcept
    : brake_(std::exchange(other.brake_, nullptr)),
      name_(std::move(other.name_)),
      address_(std::move(other.address_)),
      id_(other.id_) {}

LoginBrake::Attempt::~Attempt() {
  if (brake_ != nullptr) brake_->End(*this, false, false);
}

void LoginBrake::Attempt::Failed() {
  if (brake_ != nullptr) brake_->End(*this, true, false);
  brake_ = nullptr;
}

void LoginBrake::Attempt::Succeeded() {
  if (brake_ != nullptr) brake_->End(*this, false, true);
  brake_ = nullptr;
}

void LoginBrake::Expire(Marks& marks, Clock::time_point now) const {
  while (!marks.empty() && now - marks.front().at >= limits_.window) marks.pop_front();
}

std::optional<std::chrono::seconds> LoginBrake::Braked(Table& table, const std::string& key, int limit,
                                                       Clock::time_point now) const {
  auto it = table.find(key);
  if (it == table.end()) return std::nullopt;
  Marks& marks = it->second;
  Expire(marks, now);
  if (static_cast<int>(marks.size()) < limit) return std::nullopt;
  // Free again once all but limit-1 of the marks have left the window.
  const Clock::time_point free_at = marks[marks.size() - static_cast<size_t>(limit)].at + limits_.window;
  // Rounded up so that a client waiting the full time is not refused again: with limit 5, five
  // marks, the oldest at 10 s, and a 900 s window, free_at is 910 s; at 200.4 s the wait of 709.6
  // s becomes 710.
  auto wait = std::chrono::ceil<std::chrono::seconds>(free_at - now);
  return std::max(wait, std::chrono::seconds(1));
}

void LoginBrake::Add(Table& table, const std::string& key, Mark mark, Clock::time_point now) {
  if (table.size() >= limits_.max_tracked && !table.contains(key)) {
    for (auto it = table.begin(); it != table.end();) {
      Expire(it->second, now);
      it = it->second.empty() ? table.erase(it) : std::next(it);
    }
    // Still full of live entries: one goes, so the table stays bounded.
    if (table.size() >= limits_.max_tracked) table.erase(table.begin());
  }
  table[key].push_back(mark);
}

void LoginBrake::Remove(Table& table, const std::string& key, uint64_t id) {
  auto it = table.find(key);
  // The entry may be gone already, cleared by another attempt's success or evicted from a full
  // table.
  if (it == table.end()) return;
  std::erase_if(it->second, [&](const Mark& m) { return m.id == id; });
  if (it->second.empty()) table.erase(it);
}

std::variant<LoginBrake::Attempt, LoginBrake::Refused> LoginBrake::Begin(std::string_view name,
                                                                          std::string_view address) {
  std::string name_key(name);
  std::string address_key(address);
  std::lock_guard lock(mutex_);
  // Read under the lock, so marks join each deque in time order, as Expire needs to stop at the
  // first live one.
  const Clock::time_point now = now_();
  auto by_name = Braked(names_, name_key, limits_.per_name, now);
  auto by_address = Braked(addresses_, address_key, limits_.per_address, now);
  if (by_name || by_address) {
    return Refused{std::max(by_name.value_or(std::chrono::seconds(0)), by_address.value_or(std::chrono::seconds(0)))};
  }
  const Mark mark{now, next_id_++};
  Add(names_, name_key, mark, now);
  Add(addresses_, address_key, mark, now);
  return Attempt(this, std::move(name_key), std::move(address_key), mark.id);
}

void LoginBrake::End(const Attempt& attempt, bool failed, bool succeeded) {
  if (failed) return;
  std::lock_guard lock(mutex_);
  if (succeeded) {
    names_.erase(attempt.name_);
  } else {
    Remove(names_, attempt.name_, attempt.id_);
  }
  Remove(addresses_, attempt.address_, attempt.id_);
}

}  // namespace nookery::api::v1::auth
