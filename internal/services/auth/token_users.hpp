#pragma once
// The per-process cache behind the guard's check of tokens that name their user by id: one
// entry per user id, read from the database at most every `max_age` (5 s), forgotten at once
// when this process changes or deletes the user.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "internal/interfaces/auth.hpp"
#include "internal/interfaces/repositories.hpp"

namespace nookery::services::auth {

class TokenUsers final : public interfaces::TokenUsers {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit TokenUsers(std::shared_ptr<const interfaces::UserRepository> users,
                      std::chrono::milliseconds max_age = std::chrono::seconds(5), Now now = {});

  Result<std::optional<bool>> Stands(int64_t uid, std::optional<std::string_view> name, std::optional<int64_t> iat,
                                     bool cached_only) const override;
  void StandsAsync(db::Loop loop, int64_t uid, std::optional<std::string> name, std::optional<int64_t> iat,
                   db::Done<bool> done) const override;
  void Forget(int64_t uid) const override;

 private:
  struct Entry {
    bool exists = false;
    std::string username;
    std::optional<int64_t> changed_at;  // whole seconds since the epoch
    Clock::time_point read_at;
  };
  static bool Judge(const Entry& e, std::optional<std::string_view> name, std::optional<int64_t> iat);
  // What was read of the user, kept unless a Forget came after `generation`, and judged.
  Result<bool> Store(int64_t uid, uint64_t generation, Clock::time_point read_at,
                     Result<models::UserTokenState> state, std::optional<std::string_view> name,
                     std::optional<int64_t> iat) const;

  std::shared_ptr<const interfaces::UserRepository> users_;
  std::chrono::milliseconds max_age_;
  Now now_;
  mutable std::shared_mutex mutex_;
  mutable std::unordered_map<int64_t, Entry> entries_;
  // Counts Forget calls, so a read that raced with one does not store what it read.
  mutable std::atomic<uint64_t> generation_{0};
};

}  // namespace nookery::services::auth
