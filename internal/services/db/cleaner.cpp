// Connection lifetimes, and the thread that closes idle connections as they pass them, so that
// none outlives its lifetime unused.
#include <vector>

#include "internal/services/db/pool_impl.hpp"

namespace nookery::db::detail {

// When an idle connection must be closed at the latest.
Clock::time_point PoolImpl::Deadline(const Connection& c) const {
  auto deadline = Clock::time_point::max();
  if (settings_.max_lifetime.count() > 0) deadline = std::min(deadline, c.opened + settings_.max_lifetime);
  if (settings_.max_idle_lifetime.count() > 0) {
    deadline = std::min(deadline, c.idle_since + settings_.max_idle_lifetime);
  }
  return deadline;
}

bool PoolImpl::Expired(const Connection& c, Clock::time_point now) const {
  if (settings_.max_lifetime.count() > 0 && now - c.opened >= settings_.max_lifetime) return true;
  if (settings_.max_idle_lifetime.count() > 0 && now - c.idle_since >= settings_.max_idle_lifetime) return true;
  return false;
}

void PoolImpl::CleanLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    auto now = Now();
    std::vector<ConnPtr> expired;
    auto next = now + std::chrono::seconds(60);
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (Expired(**it, now)) {
        expired.push_back(std::move(*it));
        it = idle_.erase(it);
        --open_;
        continue;
      }
      next = std::min(next, Deadline(**it));
      ++it;
    }
    if (!expired.empty()) {
      lock.unlock();
      expired.clear();  // closes them
      freed_.notify_all();
      lock.lock();
      continue;
    }
    // Release wakes us early when a newly idle connection is due before `next`. The wait is
    // counted on the steady clock from the pool's own clock's reading.
    cleaner_next_ = next;
    cleaner_wake_.wait_for(lock, next - now);
    cleaner_next_ = Clock::time_point::min();
  }
}

}  // namespace nookery::db::detail
