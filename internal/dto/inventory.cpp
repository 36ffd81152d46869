/*
 * Writes the inventory responses as JSON and takes place trees apart without recursion. A ToJson
 * call estimates the body size from the record's texts, then Render creates a writer with that
 * reserve, runs the matching Write overload and takes the text out. List wrappers go through
 * WriteList, which writes [] when empty, or WriteListOrNull, which writes null. Trees are walked
 * with explicit stacks on the heap, both for the estimate and for the output.
 */
#include "internal/dto/inventory.hpp"

#include <ostream>
#include <utility>

namespace nookery::dto {

PlaceTree::~PlaceTree() {
  // Take the subtree apart one child list at a time: a list is destroyed only after its nodes'
  // own lists were moved out, so destruction never recurses however deep the chain of places is,
  // and only list handles move, never the nodes.
  if (nested.empty()) return;
  std::vector<std::vector<PlaceTree>> pending;
  pending.push_back(std::move(nested));
  while (!pending.empty()) {
    std::vector<PlaceTree> level = std::move(pending.back());
    // The list left at the back was moved from and is empty, so popping it destroys no nodes.
    pending.pop_back();
    // For a chain A > B > C, destroying A first makes level hold B; B's list holding C goes to
    // pending, and B then dies with an empty nested, so its own destructor returns at once.
    // Skipping this move would bring the recursion back.
    for (auto& node : level) {
      if (!node.nested.empty()) pending.push_back(std::move(node.nested));
    }
  }
}

std::ostream& operator<<(std::ostream& os, const DateText& d) { return os << d.view(); }

namespace {

// Write depends on T, so the overload for the item type is chosen when the template is
// instantiated. An empty list still gives [].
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

// Sizes close to the written body, so that most bodies are written into one buffer: the fixed
// keys and punctuation of each record plus its texts (escapes may still grow a few).
constexpr std::size_t kRecordGuess = 160;
// The keys, punctuation and two 19-character dates of a place take 101 characters, which leaves 39
// for the two ids; two ids of 19 digits still fit.
constexpr std::size_t kPlaceFixed = 140;
// 24 is the length of {"place":,"nested":null}, the wrapper a tree node adds around its place.
constexpr std::size_t kTreeNodeFixed = kPlaceFixed + 24;
constexpr std::size_t kThingFixed = 160;
constexpr std::size_t kTagFixed = 140;

std::size_t Estimate(const PlaceResponse& r) { return kPlaceFixed + r.title.size(); }
std::size_t Estimate(const TagResponse& r) { return kTagFixed + r.title.size() + r.style.size(); }
std::size_t Estimate(const ThingResponse& r) { return kThingFixed + r.title.size() + r.description.size(); }
std::size_t Estimate(const ThingExtResponse& r) {
  // 8 is the length of ,"tags": and the brackets or null after it come out of the slack in the
  // fixed sizes.
  std::size_t n = Estimate(r.thing) + 8;
  for (const auto& t : r.tags) n += Estimate(t);
  return n;
}

template <typename T>
std::size_t EstimateList(const std::vector<T>& list) {
  // 16 covers a wrapper such as {"places":[]}, which takes 13 characters. Commas between items are
  // not counted; the slack of the items absorbs them.
  std::size_t n = 16;
  for (const auto& item : list) n += Estimate(item);
  return n;
}

std::size_t EstimateTree(const std::vector<PlaceTree>& roots) {
  std::size_t n = 16;
  // Holds pointers to child lists still to be counted. The order of visits does not matter for a
  // sum, and the tree must stay unchanged meanwhile.
  std::vector<const std::vector<PlaceTree>*> pending{&roots};
  while (!pending.empty()) {
    const auto* list = pending.back();
    pending.pop_back();
    for (const auto& node : *list) {
      n += kTreeNodeFixed + node.place.title.size();
      if (!node.nested.empty()) pending.push_back(&node.nested);
    }
  }
  return n;
}

template <typename T>
std::string Render(const T& r, std::size_t reserve) {
  // The reserve only sets the starting size; it does not change the text that Write produces.
  json::Writer w(reserve);
  Write(w, r);
  return w.Take();
}

// Leaves the braces to the caller, so that ThingExtResponse can add "tags" to the same object. The
// order of these calls is the key order of both thing records.
void WriteThingFields(json::Writer& w, const ThingResponse& r) {
  w.Key("id").Int(r.id);
  w.Key("place_id").Int(r.place_id);
  w.Key("title").String(r.title);
  w.Key("description").String(r.description);
  w.Key("created_at").String(r.created_at);
  w.Key("updated_at").String(r.updated_at);
}

// Opens a tree node up to its "nested" key; true when the node has children to write next.
bool OpenNode(json::Writer& w, const PlaceTree& node) {
  w.BeginObject().Key("place");
  Write(w, node.place);
  w.Key("nested");
  // A leaf is finished here, object included. The caller must close only the nodes for which this
  // returns true.
  if (node.nested.empty()) {
    w.Null().EndObject();
    return false;
  }
  // Both the array and the node's object stay open; Write for PlaceTree ends them once the last
  // child is out.
  w.BeginArray();
  return true;
}

}  // namespace

void Write(json::Writer& w, const PlaceResponse& r) {
  w.BeginObject();
  w.Key("id").Int(r.id);
  w.Key("parent_id").OptionalInt(r.parent_id);
  w.Key("title").String(r.title);
  w.Key("created_at").String(r.created_at);
  w.Key("updated_at").String(r.updated_at);
  w.EndObject();
}

void Write(json::Writer& w, const ThingResponse& r) {
  w.BeginObject();
  WriteThingFields(w, r);
  w.EndObject();
}

void Write(json::Writer& w, const TagResponse& r) {
  w.BeginObject();
  w.Key("id").Int(r.id);
  w.Key("title").String(r.title);
  w.Key("style").String(r.style);
  w.Key("created_at").String(r.created_at);
  w.Key("updated_at").String(r.updated_at);
  w.EndObject();
}

void Write(json::Writer& w, const ThingExtResponse& r) {
  w.BeginObject();
  WriteThingFields(w, r.thing);
  w.Key("tags");
  WriteListOrNull(w, r.tags);
  w.EndObject();
}

void Write(json::Writer& w, const ImageResponse& r) {
  w.BeginObject();
  w.Key("id").Int(r.id);
  w.Key("image").String(r.image);
  w.Key("place_id").OptionalInt(r.place_id);
  w.Key("thing_id").OptionalInt(r.thing_id);
  w.Key("created_at").String(r.created_at);
  w.EndObject();
}

void Write(json::Writer& w, const ThingNotificationResponse& r) {
  w.BeginObject();
  w.Key("id").Int(r.id);
  w.Key("notification_date").String(r.notification_date);
  w.Key("created_at").String(r.created_at);
  w.Key("updated_at").String(r.updated_at);
  w.EndObject();
}

void Write(json::Writer& w, const ThingNotificationExtResponse& r) {
  w.BeginObject();
  w.Key("thing_id").Int(r.thing_id);
  w.Key("place_id").Int(r.place_id);
  w.Key("thing_title").String(r.thing_title);
  w.Key("place_title").String(r.place_title);
  w.Key("notification_date").String(r.notification_date);
  w.Key("created_at").String(r.created_at);
  w.Key("updated_at").String(r.updated_at);
  w.EndObject();
}

void Write(json::Writer& w, const PlaceTree& root) {
  // Depth-first with an explicit stack of (node, next child), so depth costs heap, not stack.
  struct Frame {
    const PlaceTree* node;
    std::size_t next;
  };
  // A root without children is already complete, so there is nothing to put on the stack.
  if (!OpenNode(w, root)) return;
  std::vector<Frame> stack{{&root, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    // All children are written, so this closes what OpenNode left open. With leaves B and C under
    // A, next goes 0, 1, 2, and at 2 A's array and object end.
    if (top.next == top.node->nested.size()) {
      w.EndArray().EndObject();
      stack.pop_back();
      continue;
    }
    // next must advance before the push below: push_back may move the frames and leave top
    // dangling. child refers into the tree, not the stack, so it stays valid.
    const PlaceTree& child = top.node->nested[top.next++];
    if (OpenNode(w, child)) stack.push_back({&child, 0});
  }
}

void Write(json::Writer& w, const PlacesResponse& r) {
  w.BeginObject().Key("places");
  WriteList(w, r.places);
  w.EndObject();
}

void Write(json::Writer& w, const PlaceTreeResponse& r) {
  w.BeginObject().Key("places");
  // No roots gives "places":null, whereas the flat PlacesResponse gives [] for an empty list.
  WriteListOrNull(w, r.places);
  w.EndObject();
}

void Write(json::Writer& w, const ThingsResponse& r) {
  w.BeginObject().Key("things");
  WriteList(w, r.things);
  w.EndObject();
}

void Write(json::Writer& w, const ThingsExtResponse& r) {
  w.BeginObject().Key("things");
  WriteList(w, r.things);
  w.EndObject();
}

void Write(json::Writer& w, const TagsResponse& r) {
  w.BeginObject().Key("tags");
  WriteList(w, r.tags);
  w.EndObject();
}

void Write(json::Writer& w, const ImagesResponse& r) {
  w.BeginObject().Key("images");
  WriteList(w, r.images);
  w.EndObject();
}

void Write(json::Writer& w, const ThingNotificationsExtResponse& r) {
  w.BeginObject().Key("notifications");
  WriteList(w, r.notifications);
  w.EndObject();
}

std::string ToJson(const PlaceResponse& r) { return Render(r, Estimate(r)); }
std::string ToJson(const ThingResponse& r) { return Render(r, Estimate(r)); }
std::string ToJson(const TagResponse& r) { return Render(r, Estimate(r)); }
std::string ToJson(const ImageResponse& r) { return Render(r, kRecordGuess + r.image.size()); }
std::string ToJson(const ThingNotificationResponse& r) { return Render(r, kRecordGuess); }
std::string ToJson(const PlacesResponse& r) { return Render(r, EstimateList(r.places)); }
std::string ToJson(const PlaceTreeResponse& r) { return Render(r, EstimateTree(r.places)); }
std::string ToJson(const ThingsResponse& r) { return Render(r, EstimateList(r.things)); }
std::string ToJson(const ThingsExtResponse& r) { return Render(r, EstimateList(r.things)); }
std::string ToJson(const TagsResponse& r) { return Render(r, EstimateList(r.tags)); }
std::string ToJson(const ImagesResponse& r) {
  std::size_t n = 16;
  for (const auto& i : r.images) n += kRecordGuess + i.image.size();
  return Render(r, n);
}
std::string ToJson(const ThingNotificationsExtResponse& r) {
  std::size_t n = 16;
  // The keys, punctuation and three dates of this record alone take 171 characters, more than one
  // kRecordGuess of 160, hence the double guess.
  for (const auto& e : r.notifications) n += 2 * kRecordGuess + e.thing_title.size() + e.place_title.size();
  return Render(r, n);
}

}  // namespace nookery::dto
