/*
 * Limits login attempts by keeping time marks per origin, name and address in a sliding window.
 * Begin checks the limits and books the marks under one lock, so attempts still waiting for their
 * password check already count. The Attempt it returns settles them: a failure leaves them
 * standing, a success clears the origin and remembers the name and address pair, and an Attempt
 * dropped with neither takes its marks back. The tables are keyed by salted digests, not by the
 * texts themselves.
 */
#include "internal/api/v1/auth/login_brake.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

namespace nookery::api::v1::auth {

namespace {

// Beyond its limit a key needs no more marks than it has concurrent attempts; this many always
// suffice to tell its state, and keep an entry small whatever is sent.
constexpr std::size_t kMarkSlack = 16;

// Rounds up, so that a caller who waits as told is not early: 2.1 s becomes 3, and a tiny wait
// becomes 1 rather than 0.
std::chrono::seconds AtLeastOneSecond(LoginBrake::Clock::duration wait) {
  return std::max(std::chrono::ceil<std::chrono::seconds>(wait), std::chrono::seconds(1));
}

}  // namespace

LoginBrake::LoginBrake(BrakeLimits limits, Now now)
    : limits_(limits), now_(now ? std::move(now) : Now([] { return Clock::now(); })) {
  // A secret salt, so that nobody can choose texts whose digests collide or crowd one bucket.
  RAND_bytes(salt_.data(), static_cast<int>(salt_.size()));
}

// The source loses its brake_, or its destructor would take the marks back while the new object
// still stands for the attempt.
LoginBrake::Attempt::Attempt(Attempt&& other) noexcept
    : brake_(std::exchange(other.brake_, nullptr)), keys_(other.keys_), id_(other.id_) {}

LoginBrake::Attempt::~Attempt() {
  if (brake_ != nullptr) brake_->End(*this, false, false);
}

// Clearing brake_ makes the verdict final: without it the destructor would end the attempt again
// and remove the mark this failure is meant to leave.
void LoginBrake::Attempt::Failed() {
  if (brake_ != nullptr) brake_->End(*this, true, false);
  brake_ = nullptr;
}

void LoginBrake::Attempt::Succeeded() {
  if (brake_ != nullptr) brake_->End(*this, false, true);
  brake_ = nullptr;
}

LoginBrake::Key LoginBrake::Digest(char kind, std::string_view a, std::string_view b) const {
  // kind, length of a, a, b: no two inputs give the same text.
  std::string text(1, kind);
  // Name "ab" with address "c" gives "p2:abc", while "a" with "bc" gives "p1:abc".
  text += std::to_string(a.size());
  text += ':';
  text += a;
  text += b;
  unsigned char full[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, salt_.data(), salt_.size());
  EVP_DigestUpdate(ctx, text.data(), text.size());
  EVP_DigestFinal_ex(ctx, full, &length);
  EVP_MD_CTX_free(ctx);
  Key key{};
  std::copy_n(full, key.size(), key.begin());
  return key;
}

// Relies on marks being in time order: everything before the first live one is dropped. A mark
// exactly one window old has expired.
void LoginBrake::Expire(Marks& marks, Clock::time_point now) const {
  const auto live = std::find_if(marks.begin(), marks.end(), [&](const Mark& m) { return now - m.at < limits_.window; });
  marks.erase(marks.begin(), live);
}

// A non-null result has at least one mark, which Slowed needs for back(). It points into the
// table, so it holds only until the table changes.
const LoginBrake::Marks* LoginBrake::Live(Table& table, const Key& key, Clock::time_point now) const {
  auto it = table.find(key);
  if (it == table.end()) return nullptr;
  Expire(it->second, now);
  if (it->second.empty()) {
    table.erase(it);
    return nullptr;
  }
  return &it->second;
}

// The limit must be at least 1. With limit 3, a 60 s window and marks at 0, 10, 20 and 30 s, index
// 4 - 3 picks the mark at 10, so the key is free at 70 s, when only two marks remain.
std::optional<std::chrono::seconds> LoginBrake::Locked(Table& table, const Key& key, int limit,
                                                       Clock::time_point now) const {
  const Marks* marks = Live(table, key, now);
  if (marks == nullptr || static_cast<int>(marks->size()) < limit) return std::nullopt;
  // Free again once all but limit-1 of the marks have left the window.
  const Clock::time_point free_at = (*marks)[marks->size() - static_cast<std::size_t>(limit)].at + limits_.window;
  return AtLeastOneSecond(free_at - now);
}

// Unlike Locked, this leaves the key usable at a slow pace, one attempt per window / limit. With a
// 600 s window and limit 20 the spacing is 30 s: after a mark at 100 s, an attempt at 110 is told
// to wait 20 s and one at 130 passes.
std::optional<std::chrono::seconds> LoginBrake::Slowed(Table& table, const Key& key, int limit,
                                                       Clock::time_point now) const {
  const Marks* marks = Live(table, key, now);
  if (marks == nullptr || static_cast<int>(marks->size()) < limit) return std::nullopt;
  const auto spacing = std::chrono::duration_cast<Clock::duration>(limits_.window) / limit;
  const Clock::time_point next = marks->back().at + spacing;
  if (now >= next) return std::nullopt;
  return AtLeastOneSecond(next - now);
}

bool LoginBrake::Known(const Key& pair, Clock::time_point now) {
  auto it = known_.find(pair);
  if (it == known_.end()) return false;
  if (now - it->second < limits_.known_for) return true;
  known_.erase(it);
  return false;
}

void LoginBrake::Add(Table& table, const Key& key, Mark mark, int limit, Clock::time_point now) {
  if (table.size() >= limits_.max_tracked && !table.contains(key)) {
    for (auto it = table.begin(); it != table.end();) {
      Expire(it->second, now);
      it = it->second.empty() ? table.erase(it) : std::next(it);
    }
    // Still full of live entries: one goes, so the table stays bounded.
    if (table.size() >= limits_.max_tracked) table.erase(table.begin());
  }
  Marks& marks = table[key];
  // Locked looks only at the newest marks up to the limit, so the oldest can go; the slack covers
  // marks that are later taken back.
  if (marks.size() >= static_cast<std::size_t>(limit) + kMarkSlack) marks.erase(marks.begin());
  marks.push_back(mark);
}

void LoginBrake::Remember(const Key& pair, Clock::time_point now) {
  if (known_.size() >= limits_.max_tracked && !known_.contains(pair)) {
    std::erase_if(known_, [&](const auto& entry) { return now - entry.second >= limits_.known_for; });
    if (known_.size() >= limits_.max_tracked) {
      known_.erase(std::min_element(known_.begin(), known_.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
  }
  known_[pair] = now;
}

// Matches by id because two attempts may bear the same time. The key may be gone already, through
// expiry, eviction or another attempt's success.
void LoginBrake::Remove(Table& table, const Key& key, uint64_t id) {
  auto it = table.find(key);
  if (it == table.end()) return;
  std::erase_if(it->second, [&](const Mark& m) { return m.id == id; });
  if (it->second.empty()) table.erase(it);
}

std::variant<LoginBrake::Attempt, LoginBrake::Refused> LoginBrake::Begin(std::string_view name,
                                                                          std::string_view address,
                                                                          std::string_view device) {
  // Without a device the origin is the name and address pair; with one it is the name and device,
  // so failures without that device do not count against it.
  Attempt::Keys keys{.origin = {}, .pair = Digest('p', name, address), .name = std::nullopt, .address = std::nullopt};
  keys.origin = device.empty() ? keys.pair : Digest('d', name, device);
  const Key name_key = Digest('n', name);
  const Key address_key = Digest('a', address);

  std::lock_guard lock(mutex_);
  const Clock::time_point now = now_();
  if (auto wait = Locked(origins_, keys.origin, limits_.per_origin, now)) return Refused{*wait};
  // Only an unknown origin meets the address and name limits. For the others keys.name and
  // keys.address stay unset, so no marks are booked there and End has none to remove.
  if (device.empty() && !Known(keys.pair, now)) {
    auto by_address = Locked(addresses_, address_key, limits_.per_address, now);
    auto by_name = Slowed(names_, name_key, limits_.per_name, now);
    if (by_address || by_name) {
      // The longer wait is given, since both limits must be clear. A refusal books no mark, so
      // repeated tries do not prolong it.
      return Refused{std::max(by_address.value_or(std::chrono::seconds(0)), by_name.value_or(std::chrono::seconds(0)))};
    }
    keys.name = name_key;
    keys.address = address_key;
  }
  const Mark mark{now, next_id_++};
  Add(origins_, keys.origin, mark, limits_.per_origin, now);
  if (keys.name) Add(names_, *keys.name, mark, limits_.per_name, now);
  if (keys.address) Add(addresses_, *keys.address, mark, limits_.per_address, now);
  return Attempt(this, keys, mark.id);
}

std::size_t LoginBrake::TrackedEntries() {
  std::lock_guard lock(mutex_);
  return std::max({origins_.size(), names_.size(), addresses_.size(), known_.size()});
}

void LoginBrake::End(const Attempt& attempt, bool failed, bool succeeded) {
  if (failed) return;
  const Attempt::Keys& keys = attempt.keys_;
  std::lock_guard lock(mutex_);
  if (succeeded) {
    // Success forgives all the origin's marks, but below only this attempt's own mark leaves the
    // name and address, so other attempts' failures there still count.
    origins_.erase(keys.origin);
    Remember(keys.pair, now_());
  } else {
    Remove(origins_, keys.origin, attempt.id_);
  }
  if (keys.name) Remove(names_, *keys.name, attempt.id_);
  if (keys.address) Remove(addresses_, *keys.address, attempt.id_);
}

}  // namespace nookery::api::v1::auth
