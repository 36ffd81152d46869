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
  std::string name;
  std::string value;
  friend bool operator==(const DetailField&, const DetailField&) = default;
};

// Dates are calendar days as "YYYY-MM-DD"; the price is decimal text kept exactly as written.
struct ThingDetails {
  int64_t thing_id = 0;
  int64_t quantity = 1;
  std::optional<std::string> unit;
  std::optional<std::string> purchase_date;
  std::optional<std::string> price;
  std::optional<std::string> currency;
  std::optional<std::string> warranty_until;
  std::optional<std::string> serial_number;
  std::optional<std::string> model;
  std::optional<std::string> notes;
  std::optional<std::string> lent_to;
  std::optional<std::string> lent_until;
  std::vector<DetailField> fields;
};

struct ThingSchedule {
  int64_t thing_id = 0;
  int64_t every = 1;
  std::string unit;      // days, weeks, months or years
  std::string timezone;  // the zone whose wall clock the rule follows
  std::optional<Instant> anchor;  // the series' first date, once a reminder was marked done
  Instant created_at;
  Instant updated_at;
};

// A reminder with what a list or a calendar shows about it.
struct ReminderEntry {
  int64_t thing_id = 0;
  std::string thing_title;
  int64_t place_id = 0;                // 0 when the thing has lost its place link
  std::vector<std::string> place_path;  // titles from the top place down to the thing's own
  Instant notification_date;
  Instant updated_at;
  std::optional<ThingSchedule> schedule;
};

// The state of a day's digest once this instance holds its claim.
struct DigestClaim {
  std::string day;  // YYYY-MM-DD in the digest's zone
  int64_t attempts = 0;                // this one included
  std::vector<std::string> delivered;  // addresses that already have the mail
};

}  // namespace nookery::models
