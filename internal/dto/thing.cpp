/*
 * Maps thing models to responses, with or without their tags, and writes them as JSON. ToJson
 * first adds up an estimate over the things and their tags, then renders through the Write
 * overloads. Tags arrive as one flat list of links, which is grouped by thing before the things
 * are walked.
 */
#include "internal/dto/thing.hpp"

#include <optional>
#include <span>

#include "internal/dto/group_index.hpp"
#include "internal/dto/render.hpp"

namespace nookery::dto {

namespace {

// Keys, punctuation and two 19-character dates take 117 bytes, which leaves 43 for the two ids and
// a list comma.
constexpr std::size_t kThingFixed = 160;

std::size_t Estimate(const ThingResponse& r) { return kThingFixed + r.title.size() + r.description.size(); }
// The 8 is the comma, the quoted "tags" key and its colon; brackets or null come out of the slack
// in kThingFixed.
std::size_t Estimate(const ThingExtResponse& r) {
  std::size_t n = Estimate(r.thing) + 8;
  for (const auto& t : r.tags) n += EstimateJson(t);
  return n;
}

// Overload resolution picks the Estimate for the element type, so both list bodies share this sum.
template <typename T>
std::size_t EstimateList(const std::vector<T>& list) {
  std::size_t n = 16;
  for (const auto& item : list) n += Estimate(item);
  return n;
}

// Writes no braces: the caller opens and closes the object, which lets ThingExtResponse add "tags"
// beside these keys instead of nesting the thing.
void WriteThingFields(json::Writer& w, const ThingResponse& r) {
  w.Key<"id">().Int(r.id);
  w.Key<"place_id">().Int(r.place_id);
  w.Key<"title">().String(r.title);
  w.Key<"description">().String(r.description);
  detail::WriteDate(w.Key<"created_at">(), r.created_at);
  detail::WriteDate(w.Key<"updated_at">(), r.updated_at);
}

}  // namespace

void Write(json::Writer& w, const ThingResponse& r) {
  w.BeginObject();
  WriteThingFields(w, r);
  w.EndObject();
}

void Write(json::Writer& w, const ThingExtResponse& r) {
  w.BeginObject();
  WriteThingFields(w, r.thing);
  w.Key<"tags">();
  detail::WriteListOrNull(w, r.tags);
  w.EndObject();
}

void Write(json::Writer& w, const ThingsResponse& r) {
  w.BeginObject().Key<"things">();
  detail::WriteList(w, r.things);
  w.EndObject();
}

void Write(json::Writer& w, const ThingsExtResponse& r) {
  w.BeginObject().Key<"things">();
  detail::WriteList(w, r.things);
  w.EndObject();
}

std::string ToJson(const ThingResponse& r) { return detail::Render(r, Estimate(r)); }
std::string ToJson(const ThingsResponse& r) { return detail::Render(r, EstimateList(r.things)); }
std::string ToJson(const ThingsExtResponse& r) { return detail::Render(r, EstimateList(r.things)); }

ThingResponse ConvertToThingResponseDTO(const models::Thing& thing, const date::time_zone* zone) {
  return {.id = thing.id,
          .place_id = thing.place_id,
          .title = thing.title,
          .description = thing.description,
          .created_at = ToDateText(thing.created_at, zone),
          .updated_at = ToDateText(thing.updated_at, zone)};
}

std::vector<ThingResponse> ConvertToThingsResponseDTO(const std::vector<models::Thing>& things,
                                                      const date::time_zone* zone) {
  std::vector<ThingResponse> out;
  out.reserve(things.size());
  for (const auto& t : things) out.push_back(ConvertToThingResponseDTO(t, zone));
  return out;
}

std::vector<ThingExtResponse> ConvertToThingsExtResponseDTO(const std::vector<models::Thing>& things,
                                                            const std::vector<models::ThingTag>& tags,
                                                            const date::time_zone* zone) {
  // Grouping once up front spares a scan of the whole tag list for each thing.
  GroupIndex<models::ThingTag> by_thing(tags, [](const models::ThingTag& t) { return std::optional(t.thing_id); });
  std::vector<ThingExtResponse> out;
  out.reserve(things.size());
  for (const auto& t : things) {
    // `ext` refers into `out`; the reserve above covers one element per thing, so no reallocation
    // moves it.
    ThingExtResponse& ext = out.emplace_back(ThingExtResponse{.thing = ConvertToThingResponseDTO(t, zone), .tags = {}});
    const std::span<const models::ThingTag*> own = by_thing.Find(t.id);
    // The tag list stays empty here, and Write then gives null rather than [].
    if (own.empty()) continue;
    // Only the pointers in this thing's group are reordered, so `tags` itself is left as it came.
    detail::SortPointersByTitle(own.data(), own.data() + own.size());
    ext.tags.reserve(own.size());
    for (const models::ThingTag* tag : own) ext.tags.push_back(ConvertThingTagToTagResponseDTO(*tag, zone));
  }
  return out;
}

}  // namespace nookery::dto
