#pragma once
// What a household records about a thing, and reminders made from its dates.
//
//   GET  /api/v1/things/:thingId<int>/details         GetThingDetailsHandler      defaults when none stored
//   PUT  /api/v1/things/:thingId<int>/details         PutThingDetailsHandler      replaces the whole record
//   POST /api/v1/things/:thingId<int>/details/remind  RemindFromDetailsHandler    ?on=warranty_until|lent_until
//
// A thing that does not exist is 404 {}; a body with an unknown key or a value of the wrong kind
// is 400 with a sentence naming the key.

#include <memory>
#include <string_view>

#include "internal/core/error.hpp"
#include "internal/http/message.hpp"
#include "internal/interfaces/service_provider.hpp"
#include "internal/models/details.hpp"

namespace nookery::api::v1::details {

inline constexpr std::size_t kMaxFields = 50;
inline constexpr std::size_t kMaxFieldChars = 500;

http::Handler GetThingDetailsHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
http::Handler PutThingDetailsHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
// Sets the thing's reminder (adding or changing it) to 09:00 of that date in the caller's zone and
// answers it as the reminder routes do.
http::Handler RemindFromDetailsHandler(std::shared_ptr<const interfaces::ServiceProvider> container);

// The body of PUT: every key optional (absent or null: the default), none unknown. Errors are the
// sentences answered with 400.
Result<models::ThingDetails> ParseDetails(std::string_view body);

std::string DetailsJson(const models::ThingDetails& details);

}  // namespace nookery::api::v1::details
