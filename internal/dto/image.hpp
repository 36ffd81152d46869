#pragma once
// Images (pictures or other files of a place or a thing): the response record with its list
// wrapper and JSON writers, and the mapping of image records into responses.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/dto/date_text.hpp"
#include "internal/json/writer.hpp"
#include "internal/models/models.hpp"

namespace nookery::dto {

struct ImageResponse {
  int64_t id = 0;
  std::string image;
  std::optional<int64_t> place_id;
  std::optional<int64_t> thing_id;
  DateText created_at;
};

struct ImagesResponse {
  std::vector<ImageResponse> images;
};

void Write(json::Writer& w, const ImageResponse& r);
void Write(json::Writer& w, const ImagesResponse& r);
// The whole body as compact JSON text, for common::Ok.
std::string ToJson(const ImageResponse& r);
std::string ToJson(const ImagesResponse& r);

// ---- mapping: the date is written in `zone` (null: as stored) -------------------------------

ImageResponse ConvertToImageResponseDTO(const models::Image& image, const date::time_zone* zone = nullptr);
// Input order.
std::vector<ImageResponse> ConvertToImagesResponseDTO(const std::vector<models::Image>& images,
                                                      const date::time_zone* zone = nullptr);

}  // namespace nookery::dto
