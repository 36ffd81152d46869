#pragma once
// The body of a thing's details as the details routes read and answer it, and as an import file
// carries it per thing.
//
//   ParseDetails(body)     the PUT body, an object: every key optional (absent or null: the default), none unknown
//   ReadDetails(object)    the same rules over an object already parsed
//   DetailsJson(details)   the answer, every key present

#include <boost/json/object.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"
#include "internal/models/details.hpp"

namespace nookery::dto {

inline constexpr std::size_t kMaxFields = 50;
inline constexpr std::size_t kMaxFieldChars = 500;

// Errors are sentences naming the key, as answered with 400.
Result<models::ThingDetails> ParseDetails(std::string_view body);
Result<models::ThingDetails> ReadDetails(const boost::json::object& object);

std::string DetailsJson(const models::ThingDetails& details);

// Whether nothing differs from what a thing without stored details shows.
bool IsDefault(const models::ThingDetails& details);

// GET /api/v1/calendar: created_at only while a feed exists.
struct CalendarFeedState {
  bool active = false;
  std::optional<std::string> created_at;
};
std::string ToJson(const CalendarFeedState& state);

// POST /api/v1/calendar: the feed's new address, shown only then.
struct CalendarFeedAddress {
  std::string path;
};
std::string ToJson(const CalendarFeedAddress& address);

}  // namespace nookery::dto
