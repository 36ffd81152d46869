#include "internal/dto/place.hpp"

#include <utility>

#include "internal/dto/group_index.hpp"
#include "internal/dto/render.hpp"

namespace nookery::dto {

namespace {

// Estimated bytes for a place apart from its title: a 10-byte title gives 150, or 174 as a tree
// node. It only sizes the buffer, so it need not be exact.
constexpr std::size_t kPlaceFixed = 140;
constexpr std::size_t kTreeNodeFixed = kPlaceFixed + 24;

std::size_t Estimate(const PlaceResponse& r) { return kPlaceFixed + r.title.size(); }

// Opens a tree node up to its "nested" key; true when the node has children to write next.
bool OpenNode(json::Writer& w, const PlaceTree& node) {
  w.BeginObject().Key<"place">();
  Write(w, node.place);
  w.Key<"nested">();
  if (node.nested.empty()) {
    w.Null().EndObject();
    return false;
  }
  w.BeginArray();
  return true;
}

}  // namespace

// The count is zeroed along with the array because roots() pairs nodes_.data() with root_count_; a
// leftover count would span nodes that are gone.
PlaceForest::PlaceForest(PlaceForest&& other) noexcept
    : nodes_(std::move(other.nodes_)), root_count_(std::exchange(other.root_count_, 0)) {
  other.nodes_.clear();
}

PlaceForest& PlaceForest::operator=(PlaceForest&& other) noexcept {
  if (this != &other) {
    // A moved vector hands over its array, so the children's spans stay valid.
    nodes_ = std::move(other.nodes_);
    other.nodes_.clear();
    root_count_ = std::exchange(other.root_count_, 0);
  }
  return *this;
}

PlaceForest::PlaceForest(const PlaceForest& other) : nodes_(other.nodes_), root_count_(other.root_count_) {
  // The copied spans still point into the source's array until this call, and would dangle once
  // the source is destroyed.
  Rebase(other.nodes_.data());
}

PlaceForest& PlaceForest::operator=(const PlaceForest& other) {
  if (this != &other) {
    nodes_ = other.nodes_;
    root_count_ = other.root_count_;
    Rebase(other.nodes_.data());
  }
  return *this;
}

// Keeps each span's offset and swaps its base: children starting at from + 3 end up at
// nodes_.data() + 3. `from` must be the array the spans point into now, still alive. Leaves are
// skipped, as their empty spans point into no array.
void PlaceForest::Rebase(const PlaceTree* from) {
  for (PlaceTree& node : nodes_) {
    if (!node.nested.empty()) node.nested = {nodes_.data() + (node.nested.data() - from), node.nested.size()};
  }
}

void Write(json::Writer& w, const PlaceResponse& r) {
  w.BeginObject();
  w.Key<"id">().Int(r.id);
  w.Key<"parent_id">().OptionalInt(r.parent_id);
  w.Key<"title">().String(r.title);
  detail::WriteDate(w.Key<"created_at">(), r.created_at);
  detail::WriteDate(w.Key<"updated_at">(), r.updated_at);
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
    // All children are written, so this closes what OpenNode left open for the node and returns to
    // its parent's frame.
    if (top.next == top.node->nested.size()) {
      w.EndArray().EndObject();
      stack.pop_back();
      continue;
    }
    // The index advances before the push, since push_back may reallocate the stack and leave `top`
    // dangling. `child` lies in the forest's array, so its address can be kept.
    const PlaceTree& child = top.node->nested[top.next++];
    if (OpenNode(w, child)) stack.push_back({&child, 0});
  }
}

void Write(json::Writer& w, const PlacesResponse& r) {
  w.BeginObject().Key<"places">();
  detail::WriteList(w, r.places);
  w.EndObject();
}

void Write(json::Writer& w, const PlaceTreeResponse& r) {
  w.BeginObject().Key<"places">();
  detail::WriteListOrNull(w, r.places);
  w.EndObject();
}

std::string ToJson(const PlaceResponse& r) { return detail::Render(r, Estimate(r)); }

std::string ToJson(const PlacesResponse& r) {
  std::size_t n = 16;
  for (const auto& p : r.places) n += Estimate(p);
  return detail::Render(r, n);
}

std::string ToJson(const PlaceTreeResponse& r) {
  std::size_t n = 16;
  // Counts nodes() rather than the roots alone, so that descendants are included in the estimate.
  for (const PlaceTree& node : r.places.nodes()) n += kTreeNodeFixed + node.place.title.size();
  return detail::Render(r, n);
}

namespace {

// A title copied from a list the caller keeps, taken from one it gave up.
void SetTitle(std::string& out, const models::Place& place) { out = place.title; }
void SetTitle(std::string& out, models::Place& place) { out = std::move(place.title); }

// Into a record already in its list, so that the lists fill without moving records around.
template <typename Place>
void Fill(PlaceResponse& out, Place& place, const date::time_zone* zone) {
  out.id = place.id;
  out.parent_id = place.parent_id;
  SetTitle(out.title, place);
  SetDateText(out.created_at, place.created_at, zone);
  SetDateText(out.updated_at, place.updated_at, zone);
}

template <typename Places>
std::vector<PlaceResponse> PlacesByTitle(Places& places, const date::time_zone* zone) {
  std::vector<PlaceResponse> out;
  out.reserve(places.size());
  for (auto* p : detail::ByTitle(places)) Fill(out.emplace_back(), *p, zone);
  return out;
}

}  // namespace

PlaceResponse ConvertToPlaceResponseDTO(const models::Place& place, const date::time_zone* zone) {
  PlaceResponse out;
  Fill(out, place, zone);
  return out;
}

std::vector<PlaceResponse> ConvertToPlacesResponseDTO(const std::vector<models::Place>& places,
                                                      const date::time_zone* zone) {
  return PlacesByTitle(places, zone);
}

std::vector<PlaceResponse> ConvertToPlacesResponseDTO(std::vector<models::Place>&& places,
                                                      const date::time_zone* zone) {
  return PlacesByTitle(places, zone);
}

PlaceForest ConvertToPlaceTreeResponseDTO(const std::vector<models::Place>& places, const date::time_zone* zone) {
  return PlaceForest::Build(places, zone);
}

PlaceForest ConvertToPlaceTreeResponseDTO(std::vector<models::Place>&& places, const date::time_zone* zone) {
  return PlaceForest::Build(places, zone);
}

template <typename Places>
PlaceForest PlaceForest::Build(Places& places, const date::time_zone* zone) {
  GroupIndex<models::Place> children_of(places, [](const models::Place& p) { return p.parent_id; });
  std::vector<const models::Place*> roots;
  for (const auto& p : places) {
    if (!p.parent_id) roots.push_back(&p);
  }
  detail::SortPointersByTitle(roots.data(), roots.data() + roots.size());
  // The index and the roots point into `places` read-only; a place is filled from its own element.
  const auto element = [&places](const models::Place* p) -> auto& {
    return places[static_cast<std::size_t>(p - places.data())];
  };

  PlaceForest forest;
  std::vector<PlaceTree>& nodes = forest.nodes_;
  // A place is reached only through its one parent link, so no place is added twice and the array,
  // sized for all of them, never moves: the children's spans stay valid while it fills.
  nodes.reserve(places.size());
  for (const models::Place* p : roots) Fill(nodes.emplace_back().place, element(p), zone);
  forest.root_count_ = nodes.size();
  // Breadth first: each node's children are added together, after every node already there.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::span<const models::Place*> children = children_of.Find(nodes[i].place.id);
    if (children.empty()) continue;
    detail::SortPointersByTitle(children.data(), children.data() + children.size());
    const std::size_t first = nodes.size();
    for (const models::Place* child : children) Fill(nodes.emplace_back().place, element(child), zone);
    nodes[i].nested = {nodes.data() + first, children.size()};
  }
  return forest;
}

}  // namespace nookery::dto
