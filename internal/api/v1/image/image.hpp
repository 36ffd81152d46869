#pragma once
// Photographs of places and things: the files below the web directory's files/ and their rows.
//
//   GET    /api/v1/images/place/:placeId  GetPlaceImagesHandler    the place's, its sub-places' and their things' images
//   GET    /api/v1/images/thing/:thingId  GetThingImagesHandler    the thing's images
//   POST   /api/v1/images                 AddImageHandler          multipart upload for a place or a thing
//   DELETE /api/v1/images/place/:imageId  DeletePlaceImageHandler  one place image, row then file
//   DELETE /api/v1/images/thing/:imageId  DeleteThingImageHandler  one thing image, row then file
//
// Listings are newest first. An upload writes its files before its rows and adds the rows in one
// transaction; when it fails it leaves no row and removes the files it wrote.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/api/v1/common/kit.hpp"
#include "internal/core/error.hpp"
#include "internal/http/message.hpp"
#include "internal/interfaces/env.hpp"
#include "internal/interfaces/repositories.hpp"
#include "internal/services/inventory/inventory.hpp"

namespace nookery::api::v1::image {

http::Handler GetPlaceImagesHandler(const interfaces::PlaceImageRepository& place_images,
                                    const interfaces::ThingImageRepository& thing_images);
http::Handler GetThingImagesHandler(const interfaces::ThingImageRepository& thing_images);
// 200 {}; 400 {} without a usable owner or without a file.
// Photos over IMAGE_MAX_MEGAPIXELS are refused (400) before anything is written or decoded.
http::Handler AddImageHandler(services::inventory::Inventory inventory, const interfaces::Env& env);
// 200 {}; 400 {} when no image has that identifier.
http::Handler DeletePlaceImageHandler(services::inventory::Inventory inventory);
http::Handler DeleteThingImageHandler(services::inventory::Inventory inventory);

// ---- pieces of the upload, exposed for their tests -------------------------------------------

// Longest extension kept, dot included.
inline constexpr std::size_t kMaxExtensionBytes = 32;

// From the client's last dot to the end, dot included and case kept; empty without a dot, when a
// slash follows the last dot, when it holds a control character or is longer than
// kMaxExtensionBytes.
std::string_view ExtensionOf(std::string_view filename);

// YYYY-MM-DD-HH-MM-SS in UTC, the whole second of the moment.
std::string UploadTimeText(std::chrono::system_clock::time_point when);

// "/files/" + time + "_" + random + extension.
std::string StoredPath(std::string_view upload_time, std::string_view random, std::string_view filename);

// The form's place_id and thing_id are read like path identifiers.
using common::ParseDecimal;

}  // namespace nookery::api::v1::image
