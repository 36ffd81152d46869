#pragma once
// The calendar feed of the reminders: each user's secret feed address, and the feed itself.
//
//   GET    /api/v1/calendar   GetCalendarFeedHandler     {"active": bool, "created_at": ...}
//   POST   /api/v1/calendar   CreateCalendarFeedHandler  a new address (the old one stops working);
//                                                        {"path": "/calendar/<secret>.ics"}, shown only here
//   DELETE /api/v1/calendar   DeleteCalendarFeedHandler  404 {} when there is none
//   GET    /calendar/:feed    ServeCalendarFeedHandler   no token: the secret is the key; 404 when unknown;
//                                                        ETag and Last-Modified, 304 for a copy still current
//
// The secret is 256 bits from the system's secure source, written as 64 hex digits; the database
// holds only its SHA-256, so neither the database nor a log can give the address away.

#include <memory>
#include <string>
#include <string_view>

#include "internal/http/message.hpp"
#include "internal/interfaces/details.hpp"
#include "internal/interfaces/repositories.hpp"

namespace nookery::api::v1::calendar {

inline constexpr std::size_t kSecretBytes = 32;

http::Handler GetCalendarFeedHandler(const interfaces::UserRepository& users,
                                     const interfaces::ReminderDeliveryRepository& feeds);
http::Handler CreateCalendarFeedHandler(const interfaces::UserRepository& users,
                                        const interfaces::ReminderDeliveryRepository& feeds);
http::Handler DeleteCalendarFeedHandler(const interfaces::UserRepository& users,
                                        const interfaces::ReminderDeliveryRepository& feeds);
// Registered outside the guarded "/api" group. `public_url` is the PUBLIC_URL setting, the base of
// the links to things; empty leaves them relative.
http::Handler ServeCalendarFeedHandler(const interfaces::ReminderDeliveryRepository& feeds,
                                       const interfaces::ThingDetailsRepository& details,
                                       std::string_view public_url);

// SHA-256 of the secret's text (or of any text), 32 raw bytes.
std::string HashSecret(std::string_view secret);
// Bytes as lower-case hex digits, two a byte.
std::string ToHex(std::string_view bytes);

}  // namespace nookery::api::v1::calendar
