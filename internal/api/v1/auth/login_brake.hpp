#pragma once
// The brake on password guessing: after `per_name` failed logins for one name, or `per_address`
// from one client address, within `window`, further attempts for that name or from that address
// are refused (429, no bcrypt spent) until the oldest of those failures leaves the window. A
// success clears the name's failures. Kept in memory, per process.
//
// An attempt counts as a failure from the moment it begins, so concurrent guesses cannot slip
// past the limit; a success takes its own mark back, and so does an attempt that ends with
// neither verdict (a storage failure).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace nookery::api::v1::auth {

struct BrakeLimits {
  int per_name = 5;
  int per_address = 20;
  std::chrono::seconds window = std::chrono::minutes(15);
  std::size_t max_tracked = 100000;  // names or addresses each; expired ones go first
};

class LoginBrake {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  explicit LoginBrake(BrakeLimits limits = {}, Now now = {});

  class Attempt {
   public:
    Attempt(Attempt&& other) noexcept;
    Attempt& operator=(Attempt&&) = delete;
    ~Attempt();
    // The password was wrong or the name unknown: the mark stays.
    void Failed();
    // The name's failures are cleared, and the address's mark taken back.
    void Succeeded();

   private:
    friend class LoginBrake;
    Attempt(LoginBrake* brake, std::string name, std::string address, uint64_t id)
        : brake_(brake), name_(std::move(name)), address_(std::move(address)), id_(id) {}
    LoginBrake* brake_;
    std::string name_;
    std::string address_;
    uint64_t id_;
  };

  struct Refused {
    std::chrono::seconds retry_after;  // at least one second
  };

  // An attempt that may go on, or the refusal when the name or the address is braked.
  std::variant<Attempt, Refused> Begin(std::string_view name, std::string_view address);

 private:
  struct Mark {
    Clock::time_point at;
    uint64_t id;
  };
  using Marks = std::deque<Mark>;
  using Table = std::unordered_map<std::string, Marks>;

  // Drops marks that have left the window; with the lock held.
  void Expire(Marks& marks, Clock::time_point now) const;
  // Seconds until the table's key takes attempts again, or nothing when it does now.
  std::optional<std::chrono::seconds> Braked(Table& table, const std::string& key, int limit,
                                             Clock::time_point now) const;
  void Add(Table& table, const std::string& key, Mark mark, Clock::time_point now);
  static void Remove(Table& table, const std::string& key, uint64_t id);
  void End(const Attempt& attempt, bool failed, bool succeeded);

  BrakeLimits limits_;
  Now now_;
  std::mutex mutex_;
  Table names_;
  Table addresses_;
  uint64_t next_id_ = 1;
};

}  // namespace nookery::api::v1::auth
