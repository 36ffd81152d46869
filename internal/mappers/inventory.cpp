#include "internal/mappers/inventory.hpp"

#include <date/date.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "internal/helpers/date_text.hpp"

namespace nookery::mappers {

namespace {

dto::DateText Date(const Instant& instant) {
  dto::DateText text;
  static_assert(dto::DateText::kCapacity >= helpers::kDateTextCapacity);
  text.set_size(helpers::WriteDateText(instant, text.buffer()));
  return text;
}

// std::string's operator< compares as unsigned bytes, which is the order the API promises.
// Sorting pointers to the records, then converting in that order, gives the same lists as
// converting first and sorting the results, without moving the converted records around.
template <typename T>
void SortPointersByTitle(const T** first, const T** last) {
  std::sort(first, last, [](const T* a, const T* b) { return a->Title < b->Title; });
}

// Records grouped by an identifier (children by parent, tags by thing): one open-addressing
// table from identifier to group, sized for the input once, and the members of all groups in
// one array, each group's members together and in input order. Building it allocates a fixed
// number of arrays, however many records and groups there are.
template <typename T>
class GroupIndex {
 public:
  // `key_of` gives a record's identifier, or nullopt for a record that belongs to no group.
  template <typename KeyOf>
  GroupIndex(const std::vector<T>& records, KeyOf key_of) {
    std::size_t capacity = 16;
    shift_ = 60;
    while (capacity < records.size() * 2) {
      capacity *= 2;
      --shift_;
    }
    mask_ = capacity - 1;
    keys_.resize(capacity);
    slots_.assign(capacity, 0);

    // First pass: the group of each record, and the size of each group.
    std::vector<uint32_t> group_of(records.size(), kNone);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::optional<int64_t> key = key_of(records[i]);
      if (!key) continue;
      const std::size_t at = Probe(*key);
      uint32_t& slot = slots_[at];
      if (slot == 0) {
        keys_[at] = *key;
        offsets_.push_back(0);
        slot = static_cast<uint32_t>(offsets_.size());  // group number + 1; 0 marks a free slot
      }
      group_of[i] = slot - 1;
      ++offsets_[slot - 1];
    }
    // Counts into start offsets (with one end offset after the last group), then the members.
    std::size_t total = 0;
    for (auto& o : offsets_) total += std::exchange(o, total);
    offsets_.push_back(total);
    members_.resize(total);
    std::vector<std::size_t> fill(offsets_.begin(), offsets_.end() - 1);
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (group_of[i] != kNone) members_[fill[group_of[i]]++] = &records[i];
    }
  }

  // The members of the identifier's group; empty when it has none.
  std::span<const T*> Find(int64_t key) {
    const uint32_t slot = slots_[Probe(key)];
    if (slot == 0) return {};
    return {members_.data() + offsets_[slot - 1], members_.data() + offsets_[slot]};
  }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The slot that holds `key`, or the free slot where it would go. The table is at most half
  // full, so a free slot is always found.
  std::size_t Probe(int64_t key) const {
    // Fibonacci hashing: the top bits of the product spread sequential identifiers evenly.
    std::size_t i = static_cast<std::size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift_);
    while (slots_[i] != 0 && keys_[i] != key) i = (i + 1) & mask_;
    return i;
  }

  int shift_ = 60;
  std::size_t mask_ = 0;
  std::vector<int64_t> keys_;
  std::vector<uint32_t> slots_;
  std::vector<std::size_t> offsets_;
  std::vector<const T*> members_;
};

using ChildIndex = GroupIndex<models::Place>;

// Fills the subtree below `root`: each node gets its children from the index, sorted by title.
// Defined recursively, walked with an explicit stack so that depth costs heap, not the thread's
// stack. A place is visited only through its one parent link, so every node is reached once.
void recursiveFillNested(dto::PlaceTree& root, ChildIndex& index) {
  std::vector<dto::PlaceTree*> pending{&root};
  while (!pending.empty()) {
    dto::PlaceTree* node = pending.back();
    pending.pop_back();
    const std::span<const models::Place*> children = index.Find(node->Place.ID);
    if (children.empty()) continue;
    SortPointersByTitle(children.data(), children.data() + children.size());
    node->Nested.reserve(children.size());
    for (const models::Place* child : children) node->Nested.emplace_back(ConvertToPlaceResponseDTO(*child));
    // The list is final now, so pointers into it stay valid.
    for (auto& child : node->Nested) pending.push_back(&child);
  }
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

constexpr std::string_view kLayout = "2006-01-02T15:04:05Z07:00";

Error CannotParse(std::string_view text, std::string_view rest, std::string_view element) {
  return Error("parsing time " + Quote(text) + " as " + Quote(kLayout) + ": cannot parse " + Quote(rest) + " as " +
               Quote(element));
}

Error OutOfRange(std::string_view text, std::string_view what) {
  return Error("parsing time " + Quote(text) + ": " + std::string(what) + " out of range");
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `width` digits at `pos`.
bool Digits(std::string_view s, std::size_t pos, std::size_t width, int& out) {
  if (pos + width > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    if (!IsDigit(s[pos + i])) return false;
    v = v * 10 + (s[pos + i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

dto::PlaceResponse ConvertToPlaceResponseDTO(const models::Place& place) {
  return {.ID = place.ID,
          .ParentID = place.ParentID,
          .Title = place.Title,
          .CreatedAt = Date(place.CreatedAt),
          .UpdatedAt = Date(place.UpdatedAt)};
}

std::vector<dto::PlaceResponse> ConvertToPlacesResponseDTO(const std::vector<models::Place>& places) {
  std::vector<const models::Place*> order(places.size());
  for (std::size_t i = 0; i < places.size(); ++i) order[i] = &places[i];
  SortPointersByTitle(order.data(), order.data() + order.size());
  std::vector<dto::PlaceResponse> out;
  out.reserve(places.size());
  for (const models::Place* p : order) out.push_back(ConvertToPlaceResponseDTO(*p));
  return out;
}

std::vector<dto::PlaceTree> ConvertToPlaceTreeResponseDTO(const std::vector<models::Place>& places) {
  ChildIndex index(places, [](const models::Place& p) { return p.ParentID; });
  std::vector<const models::Place*> root_places;
  for (const auto& p : places) {
    if (!p.ParentID) root_places.push_back(&p);
  }
  SortPointersByTitle(root_places.data(), root_places.data() + root_places.size());
  std::vector<dto::PlaceTree> roots;
  roots.reserve(root_places.size());
  for (const models::Place* p : root_places) roots.emplace_back(ConvertToPlaceResponseDTO(*p));
  for (auto& root : roots) recursiveFillNested(root, index);
  return roots;
}

dto::ThingResponse ConvertToThingResponseDTO(const models::Thing& thing) {
  return {.ID = thing.ID,
          .PlaceID = thing.PlaceID,
          .Title = thing.Title,
          .Description = thing.Description,
          .CreatedAt = Date(thing.CreatedAt),
          .UpdatedAt = Date(thing.UpdatedAt)};
}

std::vector<dto::ThingResponse> ConvertToThingsResponseDTO(const std::vector<models::Thing>& things) {
  std::vector<dto::ThingResponse> out;
  out.reserve(things.size());
  for (const auto& t : things) out.push_back(ConvertToThingResponseDTO(t));
  return out;
}

std::vector<dto::ThingExtResponse> ConvertToThingsExtResponseDTO(const std::vector<models::Thing>& things,
                                                                 const std::vector<models::ThingTag>& tags) {
  GroupIndex<models::ThingTag> by_thing(tags, [](const models::ThingTag& t) { return std::optional(t.ThingID); });
  std::vector<dto::ThingExtResponse> out;
  out.reserve(things.size());
  for (const auto& t : things) {
    dto::ThingExtResponse& ext = out.emplace_back(dto::ThingExtResponse{.Thing = ConvertToThingResponseDTO(t), .Tags = {}});
    const std::span<const models::ThingTag*> own = by_thing.Find(t.ID);
    if (own.empty()) continue;
    SortPointersByTitle(own.data(), own.data() + own.size());
    ext.Tags.reserve(own.size());
    for (const models::ThingTag* tag : own) ext.Tags.push_back(ConvertThingTagToTagResponseDTO(*tag));
  }
  return out;
}

dto::TagResponse ConvertToTagResponseDTO(const models::Tag& tag) {
  return {.ID = tag.ID,
          .Title = tag.Title,
          .Style = tag.Style,
          .CreatedAt = Date(tag.CreatedAt),
          .UpdatedAt = Date(tag.UpdatedAt)};
}

dto::TagResponse ConvertThingTagToTagResponseDTO(const models::ThingTag& tag) {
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
  return {.ID = image.ID,
          .Image = image.Image,
          .PlaceID = image.PlaceID,
          .ThingID = image.ThingID,
          .CreatedAt = Date(image.CreatedAt)};
}

std::vector<dto::ImageResponse> ConvertToImagesResponseDTO(const std::vector<models::Image>& images) {
  std::vector<dto::ImageResponse> out;
  out.reserve(images.size());
  for (const auto& i : images) out.push_back(ConvertToImageResponseDTO(i));
  return out;
}

dto::ThingNotificationResponse ConvertToThingNotificationResponseDTO(const models::ThingNotification& n) {
  return {.ID = n.ThingID,
          .NotificationDate = Date(n.NotificationDate),
          .CreatedAt = Date(n.CreatedAt),
          .UpdatedAt = Date(n.UpdatedAt)};
}

dto::ThingNotificationExtResponse ConvertToThingNotificationExtResponseDTO(const models::ExtThingNotification& n) {
  return {.ThingID = n.ThingID,
          .PlaceID = n.PlaceID,
          .ThingTitle = n.ThingTitle,
          .PlaceTitle = n.PlaceTitle,
          .NotificationDate = Date(n.NotificationDate),
          .CreatedAt = Date(n.CreatedAt),
          .UpdatedAt = Date(n.UpdatedAt)};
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
  auto date = ParseRFC3339(req.NotificationDate);
  if (!date) return std::unexpected(std::move(date.error()));
  return models::AddThingNotificationRequest{.ThingID = req.ThingID, .NotificationDate = *date};
}

Result<models::UpdateThingNotificationRequest> ConvertToUpdateThingNotificationRequestModel(
    int64_t thing_id, const dto::UpdateThingNotificationRequest& req) {
  auto date = ParseRFC3339(req.NotificationDate);
  if (!date) return std::unexpected(std::move(date.error()));
  return models::UpdateThingNotificationRequest{.ThingID = thing_id, .NotificationDate = *date};
}

Result<Instant> ParseRFC3339(std::string_view text) {
  // Element by element, like the layout "2006-01-02T15:04:05Z07:00": each failure names the
  // rest of the text and the layout element it did not match.
  struct Step {
    std::size_t width;  // digits to read; 0 for a literal
    std::string_view element;
    int* out;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  const Step steps[] = {
      {4, "2006", &year}, {0, "-", nullptr},  {2, "01", &month},    {0, "-", nullptr},
      {2, "02", &day},    {0, "T", nullptr},  {2, "15", &hour},     {0, ":", nullptr},
      {2, "04", &minute}, {0, ":", nullptr},  {2, "05", &second},
  };
  std::size_t pos = 0;
  for (const Step& s : steps) {
    if (s.width == 0) {
      if (pos >= text.size() || text[pos] != s.element[0]) return std::unexpected(CannotParse(text, text.substr(pos), s.element));
      ++pos;
    } else {
      if (!Digits(text, pos, s.width, *s.out)) return std::unexpected(CannotParse(text, text.substr(pos), s.element));
      pos += s.width;
    }
  }

  // Optional fraction of a second, any number of digits, kept to the microsecond.
  std::chrono::microseconds fraction{0};
  if (pos + 1 < text.size() && (text[pos] == '.' || text[pos] == ',') && IsDigit(text[pos + 1])) {
    ++pos;
    int64_t micros = 0;
    int taken = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
      if (taken < 6) {
        micros = micros * 10 + (text[pos] - '0');
        ++taken;
      }
      ++pos;
    }
    while (taken < 6) {
      micros *= 10;
      ++taken;
    }
    fraction = std::chrono::microseconds(micros);
  }

  std::chrono::seconds offset{0};
  const std::string_view zone_rest = text.substr(pos);
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else {
    int oh = 0, om = 0;
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-') || !Digits(text, pos + 1, 2, oh) ||
        pos + 3 >= text.size() || text[pos + 3] != ':' || !Digits(text, pos + 4, 2, om)) {
      return std::unexpected(CannotParse(text, zone_rest, "Z07:00"));
    }
    // The database keeps offsets below 16 hours only.
    if (oh > 15 || om > 59) return std::unexpected(OutOfRange(text, "time zone offset"));
    offset = std::chrono::hours(oh) + std::chrono::minutes(om);
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  }
  if (pos != text.size()) {
    return std::unexpected(Error("parsing time " + Quote(text) + " as " + Quote(kLayout) +
                                 ": extra text: " + Quote(text.substr(pos))));
  }

  // Year 0 does not exist for the database, which counts 1 BC before AD 1.
  if (year < 1) return std::unexpected(OutOfRange(text, "year"));
  if (month < 1 || month > 12) return std::unexpected(OutOfRange(text, "month"));
  const date::year_month_day ymd{date::year(year), date::month(static_cast<unsigned>(month)),
                                 date::day(static_cast<unsigned>(day))};
  if (day < 1 || !ymd.ok()) return std::unexpected(OutOfRange(text, "day"));
  if (hour > 23) return std::unexpected(OutOfRange(text, "hour"));
  if (minute > 59) return std::unexpected(OutOfRange(text, "minute"));
  if (second > 59) return std::unexpected(OutOfRange(text, "second"));

  const auto local = date::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                     std::chrono::seconds(second);
  const SysMicros utc = std::chrono::time_point_cast<std::chrono::microseconds>(local - offset) + fraction;
  // The offset may carry the instant into year 0 or 10000, which the database would store as a
  // BC date or a five-digit year that no reader of the rows expects.
  const date::year utc_year = date::year_month_day(std::chrono::floor<date::days>(utc)).year();
  if (utc_year < date::year(1) || utc_year > date::year(9999)) return std::unexpected(OutOfRange(text, "year"));
  return Instant::WithFixedOffset(utc, offset);
}

}  // namespace nookery::mappers
