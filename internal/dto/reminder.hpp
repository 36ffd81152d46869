#pragma once
// A thing's reminder ("notification" in the records' names, as the routes' handlers call it): the
// response records with their list wrapper and JSON writers, the request bodies, and the mapping
// both ways (records into responses; request bodies into repository requests, reading the date
// text as RFC 3339).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/dto/date_text.hpp"
#include "internal/json/body.hpp"
#include "internal/json/writer.hpp"
#include "internal/models/models.hpp"

namespace nookery::dto {

// "id" holds the thing's identifier.
struct ThingNotificationResponse {
  int64_t id = 0;
  DateText notification_date;
  DateText created_at;
  DateText updated_at;
};

struct ThingNotificationExtResponse {
  int64_t thing_id = 0;
  int64_t place_id = 0;
  std::string thing_title;
  std::string place_title;
  DateText notification_date;
  DateText created_at;
  DateText updated_at;
};

struct ThingNotificationsExtResponse {
  std::vector<ThingNotificationExtResponse> notifications;
};

void Write(json::Writer& w, const ThingNotificationResponse& r);
void Write(json::Writer& w, const ThingNotificationExtResponse& r);
void Write(json::Writer& w, const ThingNotificationsExtResponse& r);
// The whole body as compact JSON text, for common::Ok.
std::string ToJson(const ThingNotificationResponse& r);
std::string ToJson(const ThingNotificationsExtResponse& r);

// The date stays text until ConvertTo...RequestModel reads it as RFC 3339.
struct AddThingNotificationRequest {
  int64_t thing_id = 0;
  std::string notification_date;

  static constexpr std::string_view kName = "AddThingNotificationRequest";
  static constexpr auto Fields() {
    using F = json::Field<AddThingNotificationRequest>;
    return std::array{
        F{"thing_id", "ThingID", &AddThingNotificationRequest::thing_id, json::Rule::kRequired},
        F{"notification_date", "NotificationDate", &AddThingNotificationRequest::notification_date,
          json::Rule::kRequired},
    };
  }
};

struct UpdateThingNotificationRequest {
  std::string notification_date;

  static constexpr std::string_view kName = "UpdateThingNotificationRequest";
  static constexpr auto Fields() {
    using F = json::Field<UpdateThingNotificationRequest>;
    return std::array{
        F{"notification_date", "NotificationDate", &UpdateThingNotificationRequest::notification_date,
          json::Rule::kRequired},
    };
  }
};

// ---- mapping: dates are written in `zone` (null: as stored) ---------------------------------

ThingNotificationResponse ConvertToThingNotificationResponseDTO(const models::ThingNotification& n,
                                                                const date::time_zone* zone = nullptr);
ThingNotificationExtResponse ConvertToThingNotificationExtResponseDTO(const models::ExtThingNotification& n,
                                                                      const date::time_zone* zone = nullptr);
// Input order.
std::vector<ThingNotificationExtResponse> ConvertToThingNotificationsExtResponseDTO(
    const std::vector<models::ExtThingNotification>& list, const date::time_zone* zone = nullptr);

// The date is read with ParseRFC3339 (internal/core/rfc3339.hpp); on failure the parser's error
// comes back (its text is the 400 answer).
Result<models::AddThingNotificationRequest> ConvertToAddThingNotificationRequestModel(
    const AddThingNotificationRequest& req);
Result<models::UpdateThingNotificationRequest> ConvertToUpdateThingNotificationRequestModel(
    int64_t thing_id, const UpdateThingNotificationRequest& req);

}  // namespace nookery::dto
