/*
 * Decides whether a token that names its user by id still stands, from a short-lived copy of that
 * user's state. A lookup answers from a fresh entry under the shared lock; otherwise it notes the
 * generation, asks the repository with no lock held, and passes the outcome to one shared step
 * that judges it and may keep it. A query overtaken by Forget still answers its caller but leaves
 * nothing behind.
 */
#include "internal/services/auth/token_users.hpp"

#include <mutex>

namespace nookery::services::auth {

namespace {

// Bounds the cache; when full it starts again from empty.
constexpr std::size_t kMaxEntries = 10000;

}  // namespace

TokenUsers::TokenUsers(std::shared_ptr<const interfaces::UserRepository> users, std::chrono::milliseconds max_age,
                       Now now)
    : users_(std::move(users)), max_age_(max_age), now_(now ? std::move(now) : Now([] { return Clock::now(); })) {}

// A missing name is not compared, but a missing iat fails once a change is recorded. With
// changed_at 100, an iat of 100 fails and 101 passes.
bool TokenUsers::Judge(const Entry& e, std::optional<std::string_view> name, std::optional<int64_t> iat) {
  if (!e.exists) return false;
  if (name && *name != e.username) return false;
  // Issued in the second of the change or before it: the change may have come after.
  if (e.changed_at && (!iat || *iat <= *e.changed_at)) return false;
  return true;
}

Result<std::optional<bool>> TokenUsers::Stands(int64_t uid, std::optional<std::string_view> name,
                                               std::optional<int64_t> iat, bool cached_only) const {
  const Clock::time_point now = now_();
  {
    std::shared_lock lock(mutex_);
    auto it = entries_.find(uid);
    if (it != entries_.end() && now - it->second.read_at < max_age_) return Judge(it->second, name, iat);
  }
  // Empty means the cache cannot tell, which is not the same as false.
  if (cached_only) return std::optional<bool>();

  // Must be read before the query, or a Forget during it would go unnoticed.
  const uint64_t generation = generation_.load();
  auto stands = Store(uid, generation, now, users_->GetTokenState(uid), name, iat);
  if (!stands) return std::unexpected(std::move(stands.error()));
  return std::optional<bool>(*stands);
}

void TokenUsers::StandsAsync(db::Loop loop, int64_t uid, std::optional<std::string> name, std::optional<int64_t> iat,
                             db::Done<bool> done) const {
  const Clock::time_point now = now_();
  const uint64_t generation = generation_.load();
  // The callback keeps a bare this, so the object must outlive the query.
  users_->GetTokenStateAsync(loop, uid,
                             [this, uid, generation, now, name = std::move(name), iat,
                              done = std::move(done)](Result<models::UserTokenState> state) mutable {
                               done(Store(uid, generation, now, std::move(state), name, iat));
                             });
}

Result<bool> TokenUsers::Store(int64_t uid, uint64_t generation, Clock::time_point read_at,
                               Result<models::UserTokenState> state, std::optional<std::string_view> name,
                               std::optional<int64_t> iat) const {
  Entry entry;
  entry.read_at = read_at;
  if (state) {
    entry.exists = true;
    entry.username = std::move(state->username);
    entry.changed_at = state->credentials_changed_at;
  } else if (!state.error().is_no_rows()) {
    // A missing user is cached as not existing; other errors are never cached.
    return std::unexpected(state.error());
  }
  const bool stands = Judge(entry, name, iat);
  std::unique_lock lock(mutex_);
  if (generation_.load() == generation) {
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_[uid] = std::move(entry);
  }
  return stands;
}

void TokenUsers::Forget(int64_t uid) const {
  std::unique_lock lock(mutex_);
  generation_.fetch_add(1);
  entries_.erase(uid);
}

}  // namespace nookery::services::auth
