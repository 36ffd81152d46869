/*
 * Moves the dates of records into the zone named on the request. Each overload hands its value to
 * OneIn or EachIn with a mover that knows which dates the type has. Those two resolve the zone
 * through RequestZone and LookupZone, and leave the value alone when the result is null.
 */
#include "internal/helpers/location.hpp"

#include <string>

#include <date/tz.h>

namespace nookery::helpers {

namespace {

// The zone database is loaded once by the date library and only read afterwards, so lookups
// from many request threads need no lock of ours.
const date::time_zone* Locate(std::string_view name) noexcept {
  // locate_zone throws for a name it cannot find, and an exception leaving this noexcept function
  // would end the process.
  try {
    return date::locate_zone(name);
  } catch (...) {
    // Unknown name, or no zone database on the host.
    return nullptr;
  }
}

// A name that could point outside the zone database if it ever reached the file system.
bool Refused(std::string_view name) {
  // Refuses "/etc/x", "\x" and "../x", and also any name with two dots in a row, such as "a..b".
  if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return true;
  return name.find("..") != std::string_view::npos;
}

void Move(Instant& when, const date::time_zone* zone) { when = when.In(zone); }

template <typename Record, typename Fn>
std::vector<Record>& EachIn(const http::Context& ctx, std::vector<Record>& list, Fn move_one) {
  // The zone is looked up once for the whole list, not once per record.
  const date::time_zone* zone = RequestZone(ctx);
  if (zone == nullptr) return list;
  for (Record& r : list) move_one(r, zone);
  return list;
}

template <typename Record, typename Fn>
Record& OneIn(const http::Context& ctx, Record& record, Fn move_one) {
  const date::time_zone* zone = RequestZone(ctx);
  if (zone != nullptr) move_one(record, zone);
  return record;
}

// The tag part of a ThingTag is a Tag, so one mover serves both.
constexpr auto kCreatedUpdated = [](auto& r, const date::time_zone* zone) {
  Move(r.created_at, zone);
  Move(r.updated_at, zone);
};
constexpr auto kImage = [](models::Image& r, const date::time_zone* zone) { Move(r.created_at, zone); };
// Generic, so it serves both the plain and the extended notification. The reminder's own date
// moves along with the other two.
constexpr auto kNotification = [](auto& r, const date::time_zone* zone) {
  Move(r.notification_date, zone);
  Move(r.created_at, zone);
  Move(r.updated_at, zone);
};

}  // namespace

const date::time_zone* LookupZone(std::string_view name) noexcept {
  // The comparison is exact: "utc" is not caught here and goes on to the database lookup.
  if (name.empty() || name == "UTC" || name == "Local") return Locate("UTC");
  if (Refused(name)) return nullptr;
  return Locate(name);
}

const date::time_zone* RequestZone(const http::Context& ctx) noexcept {
  const auto& name = ctx.zone_name();
  // No stored name and an empty one differ: the first leaves dates as they are, the second moves
  // them to UTC.
  if (!name) return nullptr;
  return LookupZone(*name);
}

// These overloads win over the header's template only for the exact types listed. A new record
// type with dates needs its own, or the template accepts it and returns it unmoved.
models::Place& ApplyLocation(const http::Context& ctx, models::Place& value) {
  return OneIn(ctx, value, kCreatedUpdated);
}
std::vector<models::Place>& ApplyLocation(const http::Context& ctx, std::vector<models::Place>& value) {
  return EachIn(ctx, value, kCreatedUpdated);
}
models::Thing& ApplyLocation(const http::Context& ctx, models::Thing& value) {
  return OneIn(ctx, value, kCreatedUpdated);
}
std::vector<models::Thing>& ApplyLocation(const http::Context& ctx, std::vector<models::Thing>& value) {
  return EachIn(ctx, value, kCreatedUpdated);
}
models::Tag& ApplyLocation(const http::Context& ctx, models::Tag& value) {
  return OneIn(ctx, value, kCreatedUpdated);
}
std::vector<models::Tag>& ApplyLocation(const http::Context& ctx, std::vector<models::Tag>& value) {
  return EachIn(ctx, value, kCreatedUpdated);
}
// The Tag overload would not cover this type: the template matches ThingTag exactly and would be
// chosen over a conversion to the base, leaving the dates unmoved.
models::ThingTag& ApplyLocation(const http::Context& ctx, models::ThingTag& value) {
  return OneIn(ctx, value, kCreatedUpdated);
}
std::vector<models::ThingTag>& ApplyLocation(const http::Context& ctx, std::vector<models::ThingTag>& value) {
  return EachIn(ctx, value, kCreatedUpdated);
}
models::Image& ApplyLocation(const http::Context& ctx, models::Image& value) {
  return OneIn(ctx, value, kImage);
}
std::vector<models::Image>& ApplyLocation(const http::Context& ctx, std::vector<models::Image>& value) {
  return EachIn(ctx, value, kImage);
}
models::ThingNotification& ApplyLocation(const http::Context& ctx, models::ThingNotification& value) {
  return OneIn(ctx, value, kNotification);
}
std::vector<models::ExtThingNotification>& ApplyLocation(const http::Context& ctx,
                                                         std::vector<models::ExtThingNotification>& value) {
  return EachIn(ctx, value, kNotification);
}

}  // namespace nookery::helpers
