#pragma once
// ApplyLocation moves the dates of records a repository returned into the zone that the
// request's Timezone header named (kept on the request context by the time-zone layer).
//
// Every overload changes the value in place and returns it, so the result can go straight to
// a mapper. Nothing here fails: a missing, unknown or refused zone name leaves the value as it
// was, and a kind of value without an overload passes through untouched.

#include <string_view>
#include <vector>

#include "internal/http/message.hpp"
#include "internal/models/models.hpp"

namespace date {
class time_zone;
}

namespace nookery::helpers {

// The zone of the IANA database with this name, or null when there is none or the name is
// refused. "" and "UTC" give UTC, and so does "Local" (the process runs in UTC).
const date::time_zone* LookupZone(std::string_view name) noexcept;

// The zone the request context names, or null when none is stored or it cannot be found.
const date::time_zone* RequestZone(const http::Context& ctx) noexcept;

// Kinds of value without dates to move.
template <typename T>
T& ApplyLocation(const http::Context&, T& value) {
  return value;
}

models::Place& ApplyLocation(const http::Context& ctx, models::Place& value);
std::vector<models::Place>& ApplyLocation(const http::Context& ctx, std::vector<models::Place>& value);
models::Thing& ApplyLocation(const http::Context& ctx, models::Thing& value);
std::vector<models::Thing>& ApplyLocation(const http::Context& ctx, std::vector<models::Thing>& value);
models::Tag& ApplyLocation(const http::Context& ctx, models::Tag& value);
std::vector<models::Tag>& ApplyLocation(const http::Context& ctx, std::vector<models::Tag>& value);
// Only the tag part carries dates.
models::ThingTag& ApplyLocation(const http::Context& ctx, models::ThingTag& value);
std::vector<models::ThingTag>& ApplyLocation(const http::Context& ctx, std::vector<models::ThingTag>& value);
// An image has no updated_at.
models::Image& ApplyLocation(const http::Context& ctx, models::Image& value);
std::vector<models::Image>& ApplyLocation(const http::Context& ctx, std::vector<models::Image>& value);
models::ThingNotification& ApplyLocation(const http::Context& ctx, models::ThingNotification& value);
std::vector<models::ExtThingNotification>& ApplyLocation(const http::Context& ctx,
                                                         std::vector<models::ExtThingNotification>& value);

}  // namespace nookery::helpers
