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
#include "internal/dto/details.hpp"
#include "internal/http/message.hpp"
#include "internal/interfaces/service_provider.hpp"
#include "internal/models/details.hpp"

namespace nookery::api::v1::details {

http::Handler GetThingDetailsHandler(const interfaces::ThingRepository& things, const interfaces::ThingDetailsRepository& details);
http::Handler PutThingDetailsHandler(const interfaces::ThingRepository& things, const interfaces::ThingDetailsRepository& details);
// Sets the thing's reminder (adding or changing it) to 09:00 of that date in the caller's zone and
// answers it as the reminder routes do.
http::Handler RemindFromDetailsHandler(const interfaces::ThingRepository& things, const interfaces::ThingDetailsRepository& details,
                                       const interfaces::ThingNotificationRepository& notifications);

using dto::DetailsJson;
using dto::ParseDetails;

}  // namespace nookery::api::v1::details
