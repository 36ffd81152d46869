#include "internal/server/verified_tokens.hpp"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace nookery::server {
namespace {

constexpr std::size_t kWays = 4;
constexpr std::size_t kSets = 64;  // 256 entries per thread
// Longer tokens are verified each time rather than let a table grow past about 256 KiB.
constexpr std::size_t kLongestToken = 1024;

struct Entry {
  std::uint64_t guard = 0;  // 0: free
  std::uint64_t hash = 0;
  std::uint64_t last_used = 0;
  std::int64_t kept_at = 0;
  jwt::TimeWindow window;
  std::string token;
  TokenFacts facts;

  bool HoldsAt(std::int64_t now) const {
    // Unsigned, so that a clock set back before kept_at ends the entry too.
    const auto age = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(kept_at);
    return age < static_cast<std::uint64_t>(VerifiedTokens::kLongestKept) && window.Holds(now);
  }
};

struct Table {
  std::array<Entry, kSets * kWays> entries;
  std::uint64_t uses = 0;

  // The ways of the set the hash falls in.
  Entry* SetOf(std::uint64_t hash) { return &entries[(hash >> 32) % kSets * kWays]; }
};

Table& ThisThreadsTable() {
  // On the heap: a thread that never meets a token does not carry the table.
  thread_local std::unique_ptr<Table> table;
  if (!table) table = std::make_unique<Table>();
  return *table;
}

std::uint64_t HashOf(std::uint64_t guard, std::string_view token) {
  return std::hash<std::string_view>{}(token) ^ (guard * 0x9E3779B97F4A7C15ULL);
}

std::atomic<std::uint64_t> g_next_guard{1};

}  // namespace

TokenFacts TokenFacts::Of(const jwt::Token& token) {
  TokenFacts out;
  if (const auto* name = token.claims.if_contains("name"); name != nullptr && name->is_string()) {
    out.handed_on.name = std::string(name->get_string());
  }
  if (const auto* uid = token.claims.if_contains("uid")) {
    const std::optional<std::int64_t> whole = jwt::WholeNumber(*uid);
    out.uid_is_whole = whole.has_value();
    out.handed_on.uid = whole.value_or(0);
  }
  if (const auto* iat = token.claims.if_contains("iat")) out.iat = jwt::WholeNumber(*iat);
  return out;
}

VerifiedTokens::VerifiedTokens() : id_(g_next_guard.fetch_add(1, std::memory_order_relaxed)) {}

// The token is compared as plain bytes: the comparison only runs once the 64-bit hashes agree,
// which for a token other than the kept one happens by chance alone, so its timing tells nothing
// about a kept token; and a token that is not byte for byte a kept one is verified in full.
const TokenFacts* VerifiedTokens::Find(std::string_view token, std::int64_t now) {
  Table& table = ThisThreadsTable();
  const std::uint64_t hash = HashOf(id_, token);
  Entry* set = table.SetOf(hash);
  for (std::size_t i = 0; i < kWays; ++i) {
    Entry& entry = set[i];
    if (entry.guard != id_ || entry.hash != hash || entry.token != token) continue;
    if (!entry.HoldsAt(now)) {
      // Its term is over: verified anew from here, and kept again only if it still passes.
      entry.guard = 0;
      entry.token.clear();
      return nullptr;
    }
    entry.last_used = ++table.uses;
    return &entry.facts;
  }
  return nullptr;
}

void VerifiedTokens::Keep(std::string_view token, const jwt::TimeWindow& window, const TokenFacts& facts,
                          std::int64_t now) {
  if (token.size() > kLongestToken) return;
  Table& table = ThisThreadsTable();
  const std::uint64_t hash = HashOf(id_, token);
  Entry* set = table.SetOf(hash);
  // A free or stale way, else the one used longest ago.
  Entry* slot = &set[0];
  for (std::size_t i = 0; i < kWays; ++i) {
    Entry& entry = set[i];
    if (entry.guard == 0 || !entry.HoldsAt(now)) {
      slot = &entry;
      break;
    }
    if (entry.last_used < slot->last_used) slot = &entry;
  }
  slot->guard = id_;
  slot->hash = hash;
  slot->last_used = ++table.uses;
  slot->kept_at = now;
  slot->window = window;
  slot->token.assign(token);
  slot->facts = facts;
}

}  // namespace nookery::server
