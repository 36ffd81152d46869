#include "internal/dto/inventory.hpp"

#include <utility>

namespace nookery::dto {

PlaceTree::~PlaceTree() {
  // Take the subtree apart level by level: every node destroyed here has no children left, so
  // destruction never recurses however deep the chain of places is.
  if (Nested.empty()) return;
  std::vector<PlaceTree> pending = std::move(Nested);
  while (!pending.empty()) {
    PlaceTree node = std::move(pending.back());
    pending.pop_back();
    for (auto& child : node.Nested) pending.push_back(std::move(child));
    node.Nested.clear();
  }
}

namespace {

template <typename T>
void WriteList(json::Writer& w, const std::vector<T>& list) {
  w.BeginArray();
  for (const auto& item : list) Write(w, item);
  w.EndArray();
}

template <typename T>
void WriteListOrNull(json::Writer& w, const std::vector<T>& list) {
  if (list.empty()) {
    w.Null();
  } else {
    WriteList(w, list);
  }
}

// A rough size per entry, so most bodies are written without growing the buffer.
constexpr std::size_t kRecordGuess = 160;

template <typename T>
std::string Render(const T& r, std::size_t reserve) {
  json::Writer w(reserve);
  Write(w, r);
  return w.Take();
}

void WriteThingFields(json::Writer& w, const ThingResponse& r) {
  w.Key("id").Int(r.ID);
  w.Key("place_id").Int(r.PlaceID);
  w.Key("title").String(r.Title);
  w.Key("description").String(r.Description);
  w.Key("created_at").String(r.CreatedAt);
  w.Key("updated_at").String(r.UpdatedAt);
}

// Opens a tree node up to its "nested" key; true when the node has children to write next.
bool OpenNode(json::Writer& w, const PlaceTree& node) {
  w.BeginObject().Key("place");
  Write(w, node.Place);
  w.Key("nested");
  if (node.Nested.empty()) {
    w.Null().EndObject();
    return false;
  }
  w.BeginArray();
  return true;
}

}  // namespace

void Write(json::Writer& w, const PlaceResponse& r) {
  w.BeginObject();
  w.Key("id").Int(r.ID);
  w.Key("parent_id").OptionalInt(r.ParentID);
  w.Key("title").String(r.Title);
  w.Key("created_at").String(r.CreatedAt);
  w.Key("updated_at").String(r.UpdatedAt);
  w.EndObject();
}

void Write(json::Writer& w, const ThingResponse& r) {
  w.BeginObject();
  WriteThingFields(w, r);
  w.EndObject();
}

void Write(json::Writer& w, const TagResponse& r) {
  w.BeginObject();
  w.Key("id").Int(r.ID);
  w.Key("title").String(r.Title);
  w.Key("style").String(r.Style);
  w.Key("created_at").String(r.CreatedAt);
  w.Key("updated_at").String(r.UpdatedAt);
  w.EndObject();
}

void Write(json::Writer& w, const ThingExtResponse& r) {
  w.BeginObject();
  WriteThingFields(w, r.Thing);
  w.Key("tags");
  WriteListOrNull(w, r.Tags);
  w.EndObject();
}

void Write(json::Writer& w, const ImageResponse& r) {
  w.BeginObject();
  w.Key("id").Int(r.ID);
  w.Key("image").String(r.Image);
  w.Key("place_id").OptionalInt(r.PlaceID);
  w.Key("thing_id").OptionalInt(r.ThingID);
  w.Key("created_at").String(r.CreatedAt);
  w.EndObject();
}

void Write(json::Writer& w, const ThingNotificationResponse& r) {
  w.BeginObject();
  w.Key("id").Int(r.ID);
  w.Key("notification_date").String(r.NotificationDate);
  w.Key("created_at").String(r.CreatedAt);
  w.Key("updated_at").String(r.UpdatedAt);
  w.EndObject();
}

void Write(json::Writer& w, const ThingNotificationExtResponse& r) {
  w.BeginObject();
  w.Key("thing_id").Int(r.ThingID);
  w.Key("place_id").Int(r.PlaceID);
  w.Key("thing_title").String(r.ThingTitle);
  w.Key("place_title").String(r.PlaceTitle);
  w.Key("notification_date").String(r.NotificationDate);
  w.Key("created_at").String(r.CreatedAt);
  w.Key("updated_at").String(r.UpdatedAt);
  w.EndObject();
}

void Write(json::Writer& w, const PlaceTree& root) {
  // Depth-first with an explicit stack of (node, next child), so depth costs heap, not stack.
  struct Frame {
    const PlaceTree* node;
    std::size_t next;
  };
  if (!OpenNode(w, root)) return;
  std::vector<Frame> stack{{&root, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.node->Nested.size()) {
      w.EndArray().EndObject();
      stack.pop_back();
      continue;
    }
    const PlaceTree& child = top.node->Nested[top.next++];
    if (OpenNode(w, child)) stack.push_back({&child, 0});
  }
}

void Write(json::Writer& w, const PlacesResponse& r) {
  w.BeginObject().Key("places");
  WriteList(w, r.Places);
  w.EndObject();
}

void Write(json::Writer& w, const PlaceTreeResponse& r) {
  w.BeginObject().Key("places");
  WriteListOrNull(w, r.Places);
  w.EndObject();
}

void Write(json::Writer& w, const ThingsResponse& r) {
  w.BeginObject().Key("things");
  WriteList(w, r.Things);
  w.EndObject();
}

void Write(json::Writer& w, const ThingsExtResponse& r) {
  w.BeginObject().Key("things");
  WriteList(w, r.Things);
  w.EndObject();
}

void Write(json::Writer& w, const TagsResponse& r) {
  w.BeginObject().Key("tags");
  WriteList(w, r.Tags);
  w.EndObject();
}

void Write(json::Writer& w, const ImagesResponse& r) {
  w.BeginObject().Key("images");
  WriteList(w, r.Images);
  w.EndObject();
}

void Write(json::Writer& w, const ThingNotificationsExtResponse& r) {
  w.BeginObject().Key("notifications");
  WriteList(w, r.Notifications);
  w.EndObject();
}

std::string ToJson(const PlaceResponse& r) { return Render(r, kRecordGuess); }
std::string ToJson(const ThingResponse& r) { return Render(r, kRecordGuess + r.Description.size()); }
std::string ToJson(const TagResponse& r) { return Render(r, kRecordGuess); }
std::string ToJson(const ImageResponse& r) { return Render(r, kRecordGuess); }
std::string ToJson(const ThingNotificationResponse& r) { return Render(r, kRecordGuess); }
std::string ToJson(const PlacesResponse& r) { return Render(r, 16 + r.Places.size() * kRecordGuess); }
std::string ToJson(const PlaceTreeResponse& r) { return Render(r, 16 + r.Places.size() * kRecordGuess); }
std::string ToJson(const ThingsResponse& r) { return Render(r, 16 + r.Things.size() * kRecordGuess); }
std::string ToJson(const ThingsExtResponse& r) { return Render(r, 16 + r.Things.size() * 2 * kRecordGuess); }
std::string ToJson(const TagsResponse& r) { return Render(r, 16 + r.Tags.size() * kRecordGuess); }
std::string ToJson(const ImagesResponse& r) { return Render(r, 16 + r.Images.size() * kRecordGuess); }
std::string ToJson(const ThingNotificationsExtResponse& r) {
  return Render(r, 16 + r.Notifications.size() * kRecordGuess);
}

}  // namespace nookery::dto
