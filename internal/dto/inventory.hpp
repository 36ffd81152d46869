#pragma once
// Bodies of the inventory endpoints: the response records shared by places, things, tags, images
// and reminders (with their list wrappers and JSON writers), and the request bodies of places,
// things and reminders.
//
// Dates are already text here (the 19-character form made by the mappers), held inline so a
// record costs no allocation per date. Keys are written in field order. Lists that may be empty are written as [] except where a record says null:
// PlaceTree::Nested and ThingExtResponse::Tags (no entry means null), and the roots of
// PlaceTreeResponse (no root means "places":null).

#include <algorithm>
#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/json/body.hpp"
#include "internal/json/writer.hpp"

namespace nookery::dto {

// ---- responses -------------------------------------------------------------------------------

// The date text of a response, stored in place. It reads as a std::string_view.
class DateText {
 public:
  static constexpr std::size_t kCapacity = 24;

  DateText() = default;
  // Longer text is cut to kCapacity; the mappers never write more than that.
  DateText(std::string_view text) : size_(static_cast<std::uint8_t>(std::min(text.size(), kCapacity))) {
    text.copy(buf_.data(), size_);
  }

  // Room for the mappers to write into, then the length they wrote.
  char* buffer() { return buf_.data(); }
  void set_size(std::size_t n) { size_ = static_cast<std::uint8_t>(std::min(n, kCapacity)); }

  std::string_view view() const { return {buf_.data(), size_}; }
  operator std::string_view() const { return view(); }
  std::size_t size() const { return size_; }

  friend bool operator==(const DateText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const DateText& a, const DateText& b) { return a.view() == b.view(); }
  friend std::ostream& operator<<(std::ostream& os, const DateText& d);

 private:
  std::array<char, kCapacity> buf_{};
  std::uint8_t size_ = 0;
};

struct PlaceResponse {
  int64_t id = 0;
  std::optional<int64_t> parent_id;  // null: a root
  std::string title;
  DateText created_at;
  DateText updated_at;
};

struct ThingResponse {
  int64_t id = 0;
  int64_t place_id = 0;
  std::string title;
  std::string description;
  DateText created_at;
  DateText updated_at;
};

struct TagResponse {
  int64_t id = 0;
  std::string title;
  std::string style;
  DateText created_at;
  DateText updated_at;
};

// The six keys of ThingResponse, then "tags": the list, or null when it is empty.
struct ThingExtResponse {
  ThingResponse thing;
  std::vector<TagResponse> tags;
};

struct ImageResponse {
  int64_t id = 0;
  std::string image;
  std::optional<int64_t> place_id;
  std::optional<int64_t> thing_id;
  DateText created_at;
};

// "id" holds the thing's identifier.
struct ThingNotificationResponse {
  int64_t id = 0;
  DateText notification_date;
  DateText created_at;
  DateText updated_at;
};

struct ThingNotificationExtResponse {
  int64_t thing_id = 0;
  int64_t place_id = 0;
  std::string thing_title;
  std::string place_title;
  DateText notification_date;
  DateText created_at;
  DateText updated_at;
};

// One node of the place tree; "nested" is null when Nested is empty. Destruction and writing
// walk the subtree without recursion, so a very deep chain of places cannot exhaust the stack.
struct PlaceTree {
  PlaceResponse place;
  std::vector<PlaceTree> nested;

  PlaceTree() = default;
  explicit PlaceTree(PlaceResponse root) : place(std::move(root)) {}
  PlaceTree(const PlaceTree&) = default;
  PlaceTree(PlaceTree&&) noexcept = default;
  PlaceTree& operator=(const PlaceTree&) = default;
  PlaceTree& operator=(PlaceTree&&) noexcept = default;
  ~PlaceTree();
};

struct PlacesResponse {
  std::vector<PlaceResponse> places;
};
// "places" is null when there is no root.
struct PlaceTreeResponse {
  std::vector<PlaceTree> places;
};
struct ThingsResponse {
  std::vector<ThingResponse> things;
};
struct ThingsExtResponse {
  std::vector<ThingExtResponse> things;
};
struct TagsResponse {
  std::vector<TagResponse> tags;
};
struct ImagesResponse {
  std::vector<ImageResponse> images;
};
struct ThingNotificationsExtResponse {
  std::vector<ThingNotificationExtResponse> notifications;
};

void Write(json::Writer& w, const PlaceResponse& r);
void Write(json::Writer& w, const ThingResponse& r);
void Write(json::Writer& w, const TagResponse& r);
void Write(json::Writer& w, const ThingExtResponse& r);
void Write(json::Writer& w, const ImageResponse& r);
void Write(json::Writer& w, const ThingNotificationResponse& r);
void Write(json::Writer& w, const ThingNotificationExtResponse& r);
void Write(json::Writer& w, const PlaceTree& r);
void Write(json::Writer& w, const PlacesResponse& r);
void Write(json::Writer& w, const PlaceTreeResponse& r);
void Write(json::Writer& w, const ThingsResponse& r);
void Write(json::Writer& w, const ThingsExtResponse& r);
void Write(json::Writer& w, const TagsResponse& r);
void Write(json::Writer& w, const ImagesResponse& r);
void Write(json::Writer& w, const ThingNotificationsExtResponse& r);

// The whole body as compact JSON text, for ctx.Json(200, ToJson(...)).
std::string ToJson(const PlaceResponse& r);
std::string ToJson(const ThingResponse& r);
std::string ToJson(const TagResponse& r);
std::string ToJson(const ImageResponse& r);
std::string ToJson(const ThingNotificationResponse& r);
std::string ToJson(const PlacesResponse& r);
std::string ToJson(const PlaceTreeResponse& r);
std::string ToJson(const ThingsResponse& r);
std::string ToJson(const ThingsExtResponse& r);
std::string ToJson(const TagsResponse& r);
std::string ToJson(const ImagesResponse& r);
std::string ToJson(const ThingNotificationsExtResponse& r);

// ---- request bodies --------------------------------------------------------------------------

// Absent and null parent_id both mean a root.
struct AddPlaceRequest {
  std::optional<int64_t> parent_id;
  std::string title;

  static constexpr std::string_view kName = "AddPlaceRequest";
  static constexpr auto Fields() {
    using F = json::Field<AddPlaceRequest>;
    return std::array{
        F{"parent_id", "ParentID", &AddPlaceRequest::parent_id},
        F{"title", "Title", &AddPlaceRequest::title, json::Rule::kRequired},
    };
  }
};

struct UpdatePlaceRequest {
  std::optional<int64_t> parent_id;
  std::string title;

  static constexpr std::string_view kName = "UpdatePlaceRequest";
  static constexpr auto Fields() {
    using F = json::Field<UpdatePlaceRequest>;
    return std::array{
        F{"parent_id", "ParentID", &UpdatePlaceRequest::parent_id},
        F{"title", "Title", &UpdatePlaceRequest::title, json::Rule::kRequired},
    };
  }
};

struct AddThingRequest {
  int64_t place_id = 0;
  std::string title;
  std::string description;  // absent: empty

  static constexpr std::string_view kName = "AddThingRequest";
  static constexpr auto Fields() {
    using F = json::Field<AddThingRequest>;
    return std::array{
        F{"place_id", "PlaceID", &AddThingRequest::place_id, json::Rule::kRequired},
        F{"title", "Title", &AddThingRequest::title, json::Rule::kRequired},
        F{"description", "Description", &AddThingRequest::description},
    };
  }
};

struct UpdateThingRequest {
  int64_t place_id = 0;
  std::string title;
  std::string description;

  static constexpr std::string_view kName = "UpdateThingRequest";
  static constexpr auto Fields() {
    using F = json::Field<UpdateThingRequest>;
    return std::array{
        F{"place_id", "PlaceID", &UpdateThingRequest::place_id, json::Rule::kRequired},
        F{"title", "Title", &UpdateThingRequest::title, json::Rule::kRequired},
        F{"description", "Description", &UpdateThingRequest::description},
    };
  }
};

// The reminder bodies live here because the mappers convert them; the date stays text until
// ConvertTo...RequestModel reads it as RFC 3339.
struct AddThingNotificationRequest {
  int64_t thing_id = 0;
  std::string notification_date;

  static constexpr std::string_view kName = "AddThingNotificationRequest";
  static constexpr auto Fields() {
    using F = json::Field<AddThingNotificationRequest>;
    return std::array{
        F{"thing_id", "ThingID", &AddThingNotificationRequest::thing_id, json::Rule::kRequired},
        F{"notification_date", "NotificationDate", &AddThingNotificationRequest::notification_date,
          json::Rule::kRequired},
    };
  }
};

struct UpdateThingNotificationRequest {
  std::string notification_date;

  static constexpr std::string_view kName = "UpdateThingNotificationRequest";
  static constexpr auto Fields() {
    using F = json::Field<UpdateThingNotificationRequest>;
    return std::array{
        F{"notification_date", "NotificationDate", &UpdateThingNotificationRequest::notification_date,
          json::Rule::kRequired},
    };
  }
};

}  // namespace nookery::dto
