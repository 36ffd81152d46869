#pragma once
// Records of a thing's details, its repeat rule, the reminders listed with their place path,
// the calendar feed of a user and the claim of a day's digest.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/instant.hpp"

namespace nookery::models {

// One of the household's own name/value pairs.
struct DetailField {
  std::string Name;
  std::string Value;
  friend bool operator==(const DetailField&, const DetailField&) = default;
};

// Dates are calendar days as "YYYY-MM-DD"; the price is decimal text kept exactly as written.
struct ThingDetails {
  int64_t ThingID = 0;
  int64_t Quantity = 1;
  std::optional<std::string> Unit;
  std::optional<std::string> PurchaseDate;
  std::optional<std::string> Price;
  std::optional<std::string> Currency;
  std::optional<std::string> WarrantyUntil;
  std::optional<std::string> SerialNumber;
  std::optional<std::string> Model;
  std::optional<std::string> Notes;
  std::optional<std::string> LentTo;
  std::optional<std::string> LentUntil;
  std::vector<DetailField> Fields;
};

struct ThingSchedule {
  int64_t ThingID = 0;
  int64_t Every = 1;
  std::string Unit;      // days, weeks, months or years
  std::string Timezone;  // the zone whose wall clock the rule follows
  std::optional<Instant> Anchor;  // the series' first date, once a reminder was marked done
  Instant CreatedAt;
  Instant UpdatedAt;
};

// A reminder with what a list or a calendar shows about it.
struct ReminderEntry {
  int64_t ThingID = 0;
  std::string ThingTitle;
  int64_t PlaceID = 0;                // 0 when the thing has lost its place link
  std::vector<std::string> PlacePath;  // titles from the top place down to the thing's own
  Instant NotificationDate;
  Instant UpdatedAt;
  std::optional<ThingSchedule> Schedule;
};

// The state of a day's digest once this instance holds its claim.
struct DigestClaim {
  std::string Day;  // YYYY-MM-DD in the digest's zone
  int64_t Attempts = 0;                // this one included
  std::vector<std::string> Delivered;  // addresses that already have the mail
};

}  // namespace nookery::models
