/*
 * Maps tag models to responses and writes them as JSON, singly or as a list. Each conversion ends
 * in ConvertToTagResponseDTO, and each ToJson sizes its buffer with EstimateJson before rendering.
 */
#include "internal/dto/tag.hpp"

#include "internal/dto/render.hpp"

namespace nookery::dto {

namespace {
// Keys, punctuation and two 19-character dates come to 99 bytes; the rest is room for the id, a
// list comma and some escapes.
constexpr std::size_t kTagFixed = 140;
}  // namespace

void Write(json::Writer& w, const TagResponse& r) {
  w.BeginObject();
  w.Key<"id">().Int(r.id);
  w.Key<"title">().String(r.title);
  w.Key<"style">().String(r.style);
  detail::WriteDate(w.Key<"created_at">(), r.created_at);
  detail::WriteDate(w.Key<"updated_at">(), r.updated_at);
  w.EndObject();
}

void Write(json::Writer& w, const TagsResponse& r) {
  w.BeginObject().Key<"tags">();
  detail::WriteList(w, r.tags);
  w.EndObject();
}

std::size_t EstimateJson(const TagResponse& r) { return kTagFixed + r.title.size() + r.style.size(); }

std::string ToJson(const TagResponse& r) { return detail::Render(r, EstimateJson(r)); }
std::string ToJson(const TagsResponse& r) {
  // Covers the 11 bytes of the wrapper object and its brackets.
  std::size_t n = 16;
  for (const auto& t : r.tags) n += EstimateJson(t);
  return detail::Render(r, n);
}

TagResponse ConvertToTagResponseDTO(const models::Tag& tag, const date::time_zone* zone) {
  return {.id = tag.id,
          .title = tag.title,
          .style = tag.style,
          .created_at = ToDateText(tag.created_at, zone),
          .updated_at = ToDateText(tag.updated_at, zone)};
}

TagResponse ConvertThingTagToTagResponseDTO(const models::ThingTag& tag, const date::time_zone* zone) {
  return ConvertToTagResponseDTO(static_cast<const models::Tag&>(tag), zone);
}

std::vector<TagResponse> ConvertToTagsResponseDTO(const std::vector<models::Tag>& tags, const date::time_zone* zone) {
  std::vector<TagResponse> out;
  out.reserve(tags.size());
  // Sorts pointers, so the caller's vector keeps its order. Bytes decide: "Zoo" comes before
  // "apple".
  for (const models::Tag* t : detail::ByTitle(tags)) out.push_back(ConvertToTagResponseDTO(*t, zone));
  return out;
}

}  // namespace nookery::dto
