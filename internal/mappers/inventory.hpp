#pragma once
// Inventory records into response bodies, and the reminder bodies into repository requests.
//
// Every function is pure. Dates are printed with dto::FormatDateText in whatever zone the
// record already carries (the handler has called ApplyLocation). "By title" means byte-wise
// ascending order of the UTF-8 titles, no case folding, equal titles in no defined order. List
// mappers return the bare list; the handler puts it into its wrapper.

#include <chrono>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/core/instant.hpp"
#include "internal/dto/inventory.hpp"
#include "internal/models/models.hpp"

namespace nookery::mappers {

dto::PlaceResponse ConvertToPlaceResponseDTO(const models::Place& place);
// By title.
std::vector<dto::PlaceResponse> ConvertToPlacesResponseDTO(const std::vector<models::Place>& places);
// The roots, each with its subtree; roots and every nested list by title. Only places reached
// through an unbroken chain of parents from a root appear: orphans and cycles are left out.
std::vector<dto::PlaceTree> ConvertToPlaceTreeResponseDTO(const std::vector<models::Place>& places);

dto::ThingResponse ConvertToThingResponseDTO(const models::Thing& thing);
// Input order.
std::vector<dto::ThingResponse> ConvertToThingsResponseDTO(const std::vector<models::Thing>& things);
// Things in input order, each with its tags by title (empty, written null, when it has none).
// Tag links of things not in the list are ignored.
std::vector<dto::ThingExtResponse> ConvertToThingsExtResponseDTO(const std::vector<models::Thing>& things,
                                                                 const std::vector<models::ThingTag>& tags);

dto::TagResponse ConvertToTagResponseDTO(const models::Tag& tag);
// The thing identifier is dropped.
dto::TagResponse ConvertThingTagToTagResponseDTO(const models::ThingTag& tag);
// By title.
std::vector<dto::TagResponse> ConvertToTagsResponseDTO(const std::vector<models::Tag>& tags);

dto::ImageResponse ConvertToImageResponseDTO(const models::Image& image);
// Input order.
std::vector<dto::ImageResponse> ConvertToImagesResponseDTO(const std::vector<models::Image>& images);

dto::ThingNotificationResponse ConvertToThingNotificationResponseDTO(const models::ThingNotification& n);
dto::ThingNotificationExtResponse ConvertToThingNotificationExtResponseDTO(const models::ExtThingNotification& n);
// Input order.
std::vector<dto::ThingNotificationExtResponse> ConvertToThingNotificationsExtResponseDTO(
    const std::vector<models::ExtThingNotification>& list);

// The date is read with ParseRFC3339 (rfc3339.hpp); on failure the parser's error comes back (its
// text is the 400 answer).
Result<models::AddThingNotificationRequest> ConvertToAddThingNotificationRequestModel(
    const dto::AddThingNotificationRequest& req);
Result<models::UpdateThingNotificationRequest> ConvertToUpdateThingNotificationRequestModel(
    int64_t thing_id, const dto::UpdateThingNotificationRequest& req);

}  // namespace nookery::mappers
