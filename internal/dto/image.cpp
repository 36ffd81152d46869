/*
 * Maps image records to response records and renders those as JSON text. Mapping comes first and
 * turns the date into text in the requested zone, so the writers need no zone. ToJson passes a
 * size estimate along with the record to detail::Render.
 */
#include "internal/dto/image.hpp"

#include "internal/dto/render.hpp"

namespace nookery::dto {

void Write(json::Writer& w, const ImageResponse& r) {
  w.BeginObject();
  w.Key<"id">().Int(r.id);
  w.Key<"image">().String(r.image);
  w.Key<"place_id">().OptionalInt(r.place_id);
  w.Key<"thing_id">().OptionalInt(r.thing_id);
  detail::WriteDate(w.Key<"created_at">(), r.created_at);
  w.EndObject();
}

void Write(json::Writer& w, const ImagesResponse& r) {
  w.BeginObject().Key<"images">();
  detail::WriteList(w, r.images);
  w.EndObject();
}

std::string ToJson(const ImageResponse& r) { return detail::Render(r, detail::kRecordGuess + r.image.size()); }
std::string ToJson(const ImagesResponse& r) {
  // The image string has no fixed length, so its size is added to a flat guess per record: two
  // images of 10 and 20 bytes give 16 + 2 * kRecordGuess + 30.
  std::size_t n = 16;
  for (const auto& i : r.images) n += detail::kRecordGuess + i.image.size();
  return detail::Render(r, n);
}

ImageResponse ConvertToImageResponseDTO(const models::Image& image, const date::time_zone* zone) {
  return {.id = image.id,
          .image = image.image,
          .place_id = image.place_id,
          .thing_id = image.thing_id,
          .created_at = ToDateText(image.created_at, zone)};
}

std::vector<ImageResponse> ConvertToImagesResponseDTO(const std::vector<models::Image>& images,
                                                      const date::time_zone* zone) {
  std::vector<ImageResponse> out;
  out.reserve(images.size());
  for (const auto& i : images) out.push_back(ConvertToImageResponseDTO(i, zone));
  return out;
}

}  // namespace nookery::dto
