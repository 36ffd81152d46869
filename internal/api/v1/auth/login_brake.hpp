#pragma once
// The brake on password guessing. Every attempt comes from an origin: the device cookie of a
// browser where the name has logged in before (device_cookie.hpp), else the pair of name and
// client address. An origin counts as known when it carries such a cookie, or when the pair has
// logged in before (remembered here, in memory).
//
//  - Any origin: after `per_origin` failures within `window` it is refused (429) until the oldest
//    of them leaves the window. Only that origin: whoever guesses from one place locks out that
//    place only.
//  - A known origin is braked by nothing else: others' failures never keep the owner out where
//    the owner has logged in before, whatever the address they come from.
//  - Unknown origins, by name: after `per_name` failures for the name from anywhere, the name is
//    slowed down, not locked: one attempt per window/per_name among all unknown origins (the rate
//    the lock used to allow), the wait named in Retry-After.
//  - Unknown origins, by address: after `per_address` failures from one address it takes no more
//    attempts from unknown origins until the oldest leaves the window; users who logged in there
//    before (a household behind one address) are not braked by it.
//
// A success takes its own mark back and clears its origin's failures; the name's and the
// address's failures stay, so a success does not open the door to the guesser. An attempt counts
// as a failure from the moment it begins, so concurrent guesses cannot slip past a limit; an
// attempt that ends with neither verdict (a storage failure) takes its mark back.
//
// Memory is bounded whatever is sent: no name or address is kept, only a 16-byte keyed digest of
// it, each table holds at most `max_tracked` entries (expired ones go first, then any), and an
// entry holds a bounded number of marks.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace nookery::api::v1::auth {

struct BrakeLimits {
  int per_origin = 5;
  int per_name = 5;
  int per_address = 20;
  std::chrono::seconds window = std::chrono::minutes(15);
  // How long a successful pair of name and address is remembered as known.
  std::chrono::seconds known_for = std::chrono::days(30);
  std::size_t max_tracked = 50000;  // entries of each table
};

class LoginBrake {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  using Key = std::array<unsigned char, 16>;

  explicit LoginBrake(BrakeLimits limits = {}, Now now = {});

  class Attempt {
   public:
    Attempt(Attempt&& other) noexcept;
    Attempt& operator=(Attempt&&) = delete;
    ~Attempt();
    // The password was wrong or the name unknown: the marks stay.
    void Failed();
    // The marks are taken back, the origin's failures cleared, and the pair remembered as known.
    void Succeeded();

   private:
    friend class LoginBrake;
    struct Keys {
      Key origin;
      Key pair;
      std::optional<Key> name;     // set when the attempt counts for the name (unknown origin)
      std::optional<Key> address;  // likewise for the address
    };
    Attempt(LoginBrake* brake, Keys keys, uint64_t id) : brake_(brake), keys_(keys), id_(id) {}
    LoginBrake* brake_;
    Keys keys_;
    uint64_t id_;
  };

  struct Refused {
    std::chrono::seconds retry_after;  // at least one second
  };

  // An attempt that may go on, or the refusal. `device` is the id of a device cookie that verified
  // for this name, empty without one.
  std::variant<Attempt, Refused> Begin(std::string_view name, std::string_view address,
                                       std::string_view device = {});

  // Entries of the largest table (tests of the memory bound).
  std::size_t TrackedEntries();

 private:
  struct Mark {
    Clock::time_point at;
    uint64_t id;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      std::size_t h;
      std::memcpy(&h, k.data(), sizeof h);
      return h;
    }
  };
  using Marks = std::vector<Mark>;
  using Table = std::unordered_map<Key, Marks, KeyHash>;

  Key Digest(char kind, std::string_view a, std::string_view b = {}) const;
  void Expire(Marks& marks, Clock::time_point now) const;
  // Live marks of the key (expired ones dropped), or nullptr when it has none.
  const Marks* Live(Table& table, const Key& key, Clock::time_point now) const;
  // Seconds until the key takes attempts again under a limit of `limit` marks in the window.
  std::optional<std::chrono::seconds> Locked(Table& table, const Key& key, int limit, Clock::time_point now) const;
  // Seconds until the next attempt of a key past its limit, spaced window/limit after the last.
  std::optional<std::chrono::seconds> Slowed(Table& table, const Key& key, int limit, Clock::time_point now) const;
  bool Known(const Key& pair, Clock::time_point now);
  void Add(Table& table, const Key& key, Mark mark, int limit, Clock::time_point now);
  void Remember(const Key& pair, Clock::time_point now);
  static void Remove(Table& table, const Key& key, uint64_t id);
  void End(const Attempt& attempt, bool failed, bool succeeded);

  BrakeLimits limits_;
  Now now_;
  std::array<unsigned char, 32> salt_{};
  std::mutex mutex_;
  Table origins_;
  Table names_;
  Table addresses_;
  std::unordered_map<Key, Clock::time_point, KeyHash> known_;
  uint64_t next_id_ = 1;
};

}  // namespace nookery::api::v1::auth
