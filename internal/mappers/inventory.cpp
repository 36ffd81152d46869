#include "internal/mappers/inventory.hpp"

#include <date/date.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "internal/helpers/date_text.hpp"

namespace nookery::mappers {

namespace {

using helpers::FormatDateText;

// std::string's operator< compares as unsigned bytes, which is the order the API promises.
template <typename T>
void SortByTitle(std::vector<T>& list) {
  std::sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.Title < b.Title; });
}

void SortTreeByTitle(std::vector<dto::PlaceTree>& list) {
  std::sort(list.begin(), list.end(),
            [](const dto::PlaceTree& a, const dto::PlaceTree& b) { return a.Place.Title < b.Place.Title; });
}

using ChildIndex = std::unordered_map<int64_t, std::vector<const models::Place*>>;

// Fills the subtree below `root`: each node gets its children from the index, sorted by title.
// Defined recursively, walked with an explicit stack so that depth costs heap, not the thread's
// stack. A place is visited only through its one parent link, so every node is reached once.
void recursiveFillNested(dto::PlaceTree& root, const ChildIndex& index) {
  std::vector<dto::PlaceTree*> pending{&root};
  while (!pending.empty()) {
    dto::PlaceTree* node = pending.back();
    pending.pop_back();
    auto it = index.find(node->Place.ID);
    if (it == index.end()) continue;
    node->Nested.reserve(it->second.size());
    for (const models::Place* child : it->second) node->Nested.emplace_back(ConvertToPlaceResponseDTO(*child));
    SortTreeByTitle(node->Nested);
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
          .CreatedAt = FormatDateText(place.CreatedAt),
          .UpdatedAt = FormatDateText(place.UpdatedAt)};
}

std::vector<dto::PlaceResponse> ConvertToPlacesResponseDTO(const std::vector<models::Place>& places) {
  std::vector<dto::PlaceResponse> out;
  out.reserve(places.size());
  for (const auto& p : places) out.push_back(ConvertToPlaceResponseDTO(p));
  SortByTitle(out);
  return out;
}

std::vector<dto::PlaceTree> ConvertToPlaceTreeResponseDTO(const std::vector<models::Place>& places) {
  ChildIndex index;
  index.reserve(places.size());
  std::vector<dto::PlaceTree> roots;
  for (const auto& p : places) {
    if (p.ParentID) {
      index[*p.ParentID].push_back(&p);
    } else {
      roots.emplace_back(ConvertToPlaceResponseDTO(p));
    }
  }
  SortTreeByTitle(roots);
  for (auto& root : roots) recursiveFillNested(root, index);
  return roots;
}

dto::ThingResponse ConvertToThingResponseDTO(const models::Thing& thing) {
  return {.ID = thing.ID,
          .PlaceID = thing.PlaceID,
          .Title = thing.Title,
          .Description = thing.Description,
          .CreatedAt = FormatDateText(thing.CreatedAt),
          .UpdatedAt = FormatDateText(thing.UpdatedAt)};
}

std::vector<dto::ThingResponse> ConvertToThingsResponseDTO(const std::vector<models::Thing>& things) {
  std::vector<dto::ThingResponse> out;
  out.reserve(things.size());
  for (const auto& t : things) out.push_back(ConvertToThingResponseDTO(t));
  return out;
}

std::vector<dto::ThingExtResponse> ConvertToThingsExtResponseDTO(const std::vector<models::Thing>& things,
                                                                 const std::vector<models::ThingTag>& tags) {
  std::unordered_map<int64_t, std::vector<dto::TagResponse>> by_thing;
  by_thing.reserve(things.size());
  for (const auto& tt : tags) by_thing[tt.ThingID].push_back(ConvertThingTagToTagResponseDTO(tt));

  std::vector<dto::ThingExtResponse> out;
  out.reserve(things.size());
  for (const auto& t : things) {
    dto::ThingExtResponse ext{.Thing = ConvertToThingResponseDTO(t), .Tags = {}};
    if (auto it = by_thing.find(t.ID); it != by_thing.end()) {
      SortByTitle(it->second);
      ext.Tags = it->second;
    }
    out.push_back(std::move(ext));
  }
  return out;
}

dto::TagResponse ConvertToTagResponseDTO(const models::Tag& tag) {
  return {.ID = tag.ID,
          .Title = tag.Title,
          .Style = tag.Style,
          .CreatedAt = FormatDateText(tag.CreatedAt),
          .UpdatedAt = FormatDateText(tag.UpdatedAt)};
}

dto::TagResponse ConvertThingTagToTagResponseDTO(const models::ThingTag& tag) {
  return ConvertToTagResponseDTO(static_cast<const models::Tag&>(tag));
}

std::vector<dto::TagResponse> ConvertToTagsResponseDTO(const std::vector<models::Tag>& tags) {
  std::vector<dto::TagResponse> out;
  out.reserve(tags.size());
  for (const auto& t : tags) out.push_back(ConvertToTagResponseDTO(t));
  SortByTitle(out);
  return out;
}

dto::ImageResponse ConvertToImageResponseDTO(const models::Image& image) {
  return {.ID = image.ID,
          .Image = image.Image,
          .PlaceID = image.PlaceID,
          .ThingID = image.ThingID,
          .CreatedAt = FormatDateText(image.CreatedAt)};
}

std::vector<dto::ImageResponse> ConvertToImagesResponseDTO(const std::vector<models::Image>& images) {
  std::vector<dto::ImageResponse> out;
  out.reserve(images.size());
  for (const auto& i : images) out.push_back(ConvertToImageResponseDTO(i));
  return out;
}

dto::ThingNotificationResponse ConvertToThingNotificationResponseDTO(const models::ThingNotification& n) {
  return {.ID = n.ThingID,
          .NotificationDate = FormatDateText(n.NotificationDate),
          .CreatedAt = FormatDateText(n.CreatedAt),
          .UpdatedAt = FormatDateText(n.UpdatedAt)};
}

dto::ThingNotificationExtResponse ConvertToThingNotificationExtResponseDTO(const models::ExtThingNotification& n) {
  return {.ThingID = n.ThingID,
          .PlaceID = n.PlaceID,
          .ThingTitle = n.ThingTitle,
          .PlaceTitle = n.PlaceTitle,
          .NotificationDate = FormatDateText(n.NotificationDate),
          .CreatedAt = FormatDateText(n.CreatedAt),
          .UpdatedAt = FormatDateText(n.UpdatedAt)};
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
    if (oh > 23 || om > 59) return std::unexpected(OutOfRange(text, "time zone offset"));
    offset = std::chrono::hours(oh) + std::chrono::minutes(om);
    if (text[pos] == '-') offset = -offset;
    pos += 6;
  }
  if (pos != text.size()) {
    return std::unexpected(Error("parsing time " + Quote(text) + " as " + Quote(kLayout) +
                                 ": extra text: " + Quote(text.substr(pos))));
  }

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
  return Instant::WithFixedOffset(utc, offset);
}

}  // namespace nookery::mappers
