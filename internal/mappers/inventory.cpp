/*
 * Turns inventory records into response bodies and reminder bodies into repository requests.
 * Mappers for a single record do the field copying and the list mappers call them, so a changed
 * field shows up in both. Lists ordered by title sort pointers to the caller's records first and
 * convert afterwards; the place tree and the things with tags also group records by a key through
 * GroupIndex. The pointers refer to the arguments, which must stay unchanged until the call
 * returns. Only the two reminder request mappers return an error, when the date does not parse.
 */
#include "internal/mappers/inventory.hpp"

#include <date/date.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "internal/dto/date_text.hpp"
#include "internal/mappers/group_index.hpp"
#include "internal/mappers/rfc3339.hpp"

namespace nookery::mappers {

namespace {

// Writes the text straight into the DateText's own buffer, then records the length that
// WriteDateText returned. The assertion ties the two capacities together: a buffer smaller than
// kDateTextCapacity stops the build instead of letting a date run past its end.
dto::DateText Date(const Instant& instant) {
  dto::DateText text;
  static_assert(dto::DateText::kCapacity >= dto::kDateTextCapacity);
  text.set_size(dto::WriteDateText(instant, text.buffer()));
  return text;
}

// std::string's operator< compares as unsigned bytes, which is the order the API promises.
// Sorting pointers to the records, then converting in that order, gives the same lists as
// converting first and sorting the results, without moving the converted records around.
template <typename T>
void SortPointersByTitle(const T** first, const T** last) {
  // std::sort is not stable, so records with equal titles may come out in either order. Only the
  // pointers move, which is why the records can be const.
  std::sort(first, last, [](const T* a, const T* b) { return a->title < b->title; });
}


using ChildIndex = GroupIndex<models::Place>;

// Fills the subtree below `root`: each node gets its children from the index, sorted by title.
// Defined recursively, walked with an explicit stack so that depth costs heap, not the thread's
// stack. A place is visited only through its one parent link, so every node is reached once.
void FillNested(dto::PlaceTree& root, ChildIndex& index) {
  // A node on the stack still has an empty list; popping it fills the list and pushes the new
  // children. With 2 and 3 under 1, and 4 under 2, the nodes are popped as 1, 3, 2, 4. That order
  // does not show in the result, because each list is sorted before it is built.
  std::vector<dto::PlaceTree*> pending{&root};
  while (!pending.empty()) {
    dto::PlaceTree* node = pending.back();
    pending.pop_back();
    const std::span<const models::Place*> children = index.Find(node->place.id);
    if (children.empty()) continue;
    // The span gives write access to the group's pointers, so they are sorted in place, before the
    // loop below copies the records in that order.
    SortPointersByTitle(children.data(), children.data() + children.size());
    node->nested.reserve(children.size());
    for (const models::Place* child : children) node->nested.emplace_back(ConvertToPlaceResponseDTO(*child));
    // The list is final now, so pointers into it stay valid.
    for (auto& child : node->nested) pending.push_back(&child);
  }
}


}  // namespace

dto::PlaceResponse ConvertToPlaceResponseDTO(const models::Place& place) {
  return {.id = place.id,
          .parent_id = place.parent_id,
          .title = place.title,
          .created_at = Date(place.created_at),
          .updated_at = Date(place.updated_at)};
}

std::vector<dto::PlaceResponse> ConvertToPlacesResponseDTO(const std::vector<models::Place>& places) {
  // Holds addresses into places, so each record is converted once, already in its final position.
  // For an empty input the sort gets an empty range and the result is an empty list.
  std::vector<const models::Place*> order(places.size());
  for (std::size_t i = 0; i < places.size(); ++i) order[i] = &places[i];
  SortPointersByTitle(order.data(), order.data() + order.size());
  std::vector<dto::PlaceResponse> out;
  out.reserve(places.size());
  for (const models::Place* p : order) out.push_back(ConvertToPlaceResponseDTO(*p));
  return out;
}

std::vector<dto::PlaceTree> ConvertToPlaceTreeResponseDTO(const std::vector<models::Place>& places) {
  // Keyed by the parent's id, so looking up a place's own id gives its direct children. Take
  // places 1 (no parent), 2 (parent 1), 3 (parent 9, not in the list), and 4 and 5 (each the
  // other's parent): 1 starts a tree, 2 is found below it, and 3, 4 and 5 are not reached.
  ChildIndex index(places, [](const models::Place& p) { return p.parent_id; });
  std::vector<const models::Place*> root_places;
  for (const auto& p : places) {
    // An absent parent_id is what makes a root. A place whose parent is missing from the list
    // still has the field set, so it is not promoted to the top level.
    if (!p.parent_id) root_places.push_back(&p);
  }
  SortPointersByTitle(root_places.data(), root_places.data() + root_places.size());
  std::vector<dto::PlaceTree> roots;
  roots.reserve(root_places.size());
  for (const models::Place* p : root_places) roots.emplace_back(ConvertToPlaceResponseDTO(*p));
  // The subtrees are filled once roots has its final length, and one index serves them all, so the
  // input is grouped a single time.
  for (auto& root : roots) FillNested(root, index);
  return roots;
}

dto::ThingResponse ConvertToThingResponseDTO(const models::Thing& thing) {
  return {.id = thing.id,
          .place_id = thing.place_id,
          .title = thing.title,
          .description = thing.description,
          .created_at = Date(thing.created_at),
          .updated_at = Date(thing.updated_at)};
}

std::vector<dto::ThingResponse> ConvertToThingsResponseDTO(const std::vector<models::Thing>& things) {
  std::vector<dto::ThingResponse> out;
  out.reserve(things.size());
  for (const auto& t : things) out.push_back(ConvertToThingResponseDTO(t));
  return out;
}

std::vector<dto::ThingExtResponse> ConvertToThingsExtResponseDTO(const std::vector<models::Thing>& things,
                                                                 const std::vector<models::ThingTag>& tags) {
  GroupIndex<models::ThingTag> by_thing(tags, [](const models::ThingTag& t) { return std::optional(t.thing_id); });
  std::vector<dto::ThingExtResponse> out;
  out.reserve(things.size());
  for (const auto& t : things) {
    // The entry goes in with an empty tag list first, so a thing without tags still appears. The
    // reservation above keeps out from reallocating while ext refers to its last element.
    dto::ThingExtResponse& ext = out.emplace_back(dto::ThingExtResponse{.thing = ConvertToThingResponseDTO(t), .tags = {}});
    const std::span<const models::ThingTag*> own = by_thing.Find(t.id);
    if (own.empty()) continue;
    SortPointersByTitle(own.data(), own.data() + own.size());
    ext.tags.reserve(own.size());
    for (const models::ThingTag* tag : own) ext.tags.push_back(ConvertThingTagToTagResponseDTO(*tag));
  }
  return out;
}

dto::TagResponse ConvertToTagResponseDTO(const models::Tag& tag) {
  return {.id = tag.id,
          .title = tag.title,
          .style = tag.style,
          .created_at = Date(tag.created_at),
          .updated_at = Date(tag.updated_at)};
}

dto::TagResponse ConvertThingTagToTagResponseDTO(const models::ThingTag& tag) {
  // Binds to the Tag part of the record without copying it, so tags of a thing and plain tags
  // share one field mapping.
  return ConvertToTagResponseDTO(static_cast<const models::Tag&>(tag));
}

std::vector<dto::TagResponse> ConvertToTagsResponseDTO(const std::vector<models::Tag>& tags) {
  std::vector<const models::Tag*> order(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i) order[i] = &tags[i];
  SortPointersByTitle(order.data(), order.data() + order.size());
  std::vector<dto::TagResponse> out;
  out.reserve(tags.size());
  for (const models::Tag* t : order) out.push_back(ConvertToTagResponseDTO(*t));
  return out;
}

dto::ImageResponse ConvertToImageResponseDTO(const models::Image& image) {
  return {.id = image.id,
          .image = image.image,
          .place_id = image.place_id,
          .thing_id = image.thing_id,
          .created_at = Date(image.created_at)};
}

std::vector<dto::ImageResponse> ConvertToImagesResponseDTO(const std::vector<models::Image>& images) {
  std::vector<dto::ImageResponse> out;
  out.reserve(images.size());
  for (const auto& i : images) out.push_back(ConvertToImageResponseDTO(i));
  return out;
}

// The id in this body is the thing's, not one of the reminder itself; the extended mapper below
// gives the same value as thing_id.
dto::ThingNotificationResponse ConvertToThingNotificationResponseDTO(const models::ThingNotification& n) {
  return {.id = n.thing_id,
          .notification_date = Date(n.notification_date),
          .created_at = Date(n.created_at),
          .updated_at = Date(n.updated_at)};
}

dto::ThingNotificationExtResponse ConvertToThingNotificationExtResponseDTO(const models::ExtThingNotification& n) {
  return {.thing_id = n.thing_id,
          .place_id = n.place_id,
          .thing_title = n.thing_title,
          .place_title = n.place_title,
          .notification_date = Date(n.notification_date),
          .created_at = Date(n.created_at),
          .updated_at = Date(n.updated_at)};
}

std::vector<dto::ThingNotificationExtResponse> ConvertToThingNotificationsExtResponseDTO(
    const std::vector<models::ExtThingNotification>& list) {
  std::vector<dto::ThingNotificationExtResponse> out;
  out.reserve(list.size());
  for (const auto& n : list) out.push_back(ConvertToThingNotificationExtResponseDTO(n));
  return out;
}

Result<models::AddThingNotificationRequest> ConvertToAddThingNotificationRequestModel(
    const dto::AddThingNotificationRequest& req) {
  auto date = ParseRFC3339(req.notification_date);
  // The error must be handled before the date is dereferenced, since reading the value of a failed
  // result is undefined. No request is built on this path.
  if (!date) return std::unexpected(std::move(date.error()));
  return models::AddThingNotificationRequest{.thing_id = req.thing_id, .notification_date = *date};
}

// The thing's id comes from the argument and only the date from the body.
Result<models::UpdateThingNotificationRequest> ConvertToUpdateThingNotificationRequestModel(
    int64_t thing_id, const dto::UpdateThingNotificationRequest& req) {
  auto date = ParseRFC3339(req.notification_date);
  if (!date) return std::unexpected(std::move(date.error()));
  return models::UpdateThingNotificationRequest{.thing_id = thing_id, .notification_date = *date};
}


}  // namespace nookery::mappers
