#pragma once
// Place endpoints, behind the token guard. Deleting a place lives in delete_place.hpp.
//
//   GET  /api/v1/places                              GetPlacesHandler        all places, by title
//   GET  /api/v1/places/tree                         GetPlaceTreeHandler     roots with their subtrees
//   GET  /api/v1/places/:placeId<int>                GetPlaceHandler         one place; 404 {} when absent
//   GET  /api/v1/places/:parentPlaceId<int>/nested   GetNestedPlacesHandler  direct children, by title
//   POST /api/v1/places                              AddPlaceHandler         creates, answers the stored row
//   PUT  /api/v1/places/:placeId<int>                UpdatePlaceHandler      writes title and parent
//
// A parent that does not exist is what the database says about it (500). A change whose parent is
// the place itself or a place below it is refused with 400 and nothing is written.

#include <memory>

#include "internal/http/message.hpp"
#include "internal/interfaces/service_provider.hpp"

namespace nookery::api::v1::place {

http::Handler GetPlacesHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
http::Handler GetPlaceTreeHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
http::Handler GetPlaceHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
http::Handler GetNestedPlacesHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
http::Handler AddPlaceHandler(std::shared_ptr<const interfaces::ServiceProvider> container);
// A body without parent_id makes the place a root; an unknown id answers 500 with the no-rows text.
http::Handler UpdatePlaceHandler(std::shared_ptr<const interfaces::ServiceProvider> container);

}  // namespace nookery::api::v1::place
