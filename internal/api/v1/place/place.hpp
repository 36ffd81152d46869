#pragma once
// Place endpoints, behind the token guard.
//
//   GET    /api/v1/places                              GetPlacesHandler        all places, by title
//   GET    /api/v1/places/tree                         GetPlaceTreeHandler     roots with their subtrees
//   GET    /api/v1/places/:placeId<int>                GetPlaceHandler         one place; 404 {} when absent
//   GET    /api/v1/places/:parentPlaceId<int>/nested   GetNestedPlacesHandler  direct children, by title
//   POST   /api/v1/places                              AddPlaceHandler         creates, answers the stored row
//   PUT    /api/v1/places/:placeId<int>                UpdatePlaceHandler      writes title and parent
//   DELETE /api/v1/places/:placeId<int>                DeletePlaceHandler      the place and what it keeps
//
// A parent that does not exist is refused with 400 and a sentence naming it. A change whose parent
// is the place itself or a place below it is refused with 400 and nothing is written.

#include "internal/http/message.hpp"
#include "internal/interfaces/repositories.hpp"
#include "internal/services/inventory/inventory.hpp"

namespace nookery::api::v1::place {

http::Handler GetPlacesHandler(const interfaces::PlaceRepository& places);
http::Handler GetPlaceTreeHandler(const interfaces::PlaceRepository& places);
http::Handler GetPlaceHandler(const interfaces::PlaceRepository& places);
http::Handler GetNestedPlacesHandler(const interfaces::PlaceRepository& places);
http::Handler AddPlaceHandler(services::inventory::Inventory inventory, const interfaces::PlaceRepository& places);
// A body without parent_id makes the place a root; an unknown id answers 404 with the no-rows text.
http::Handler UpdatePlaceHandler(services::inventory::Inventory inventory, const interfaces::PlaceRepository& places);

// The place with everything kept directly in it (Inventory::DeletePlace). 200 {}; 400 {} when the
// place does not exist or still has nested places; 500 with the error's text for a storage or file
// failure (a failure before the commit leaves every row in place).
http::Handler DeletePlaceHandler(services::inventory::Inventory inventory);

}  // namespace nookery::api::v1::place
