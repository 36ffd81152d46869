#pragma once
// Places: the response records (a place, the place tree) with their list wrappers and JSON
// writers, the request bodies, and the mapping of place records into responses. "By title" means
// byte-wise ascending order of the UTF-8 titles, no case folding, equal titles in no defined order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/dto/date_text.hpp"
#include "internal/json/body.hpp"
#include "internal/json/writer.hpp"
#include "internal/models/models.hpp"

namespace nookery::dto {

struct PlaceResponse {
  int64_t id = 0;
  std::optional<int64_t> parent_id;  // null: a root
  std::string title;
  DateText created_at;
  DateText updated_at;
};

// One node of the place tree. Its children sit in the same PlaceForest as the node itself;
// "nested" is null when there are none.
struct PlaceTree {
  PlaceResponse place;
  std::span<const PlaceTree> nested;
};

// The roots of a place tree, read as a list of roots, with every node of every subtree in one
// array: roots first, then each node's children side by side. A tree of any size costs one
// allocation for its nodes (a title too long for the string's own buffer still takes one), and
// neither taking it apart nor writing it recurses, so a very deep chain of places cannot exhaust
// the stack.
class PlaceForest {
 public:
  PlaceForest() = default;
  PlaceForest(PlaceForest&& other) noexcept;
  PlaceForest& operator=(PlaceForest&& other) noexcept;
  PlaceForest(const PlaceForest& other);
  PlaceForest& operator=(const PlaceForest& other);

  std::size_t size() const { return roots().size(); }
  bool empty() const { return root_count_ == 0; }
  const PlaceTree& operator[](std::size_t i) const { return nodes_[i]; }
  auto begin() const { return roots().begin(); }
  auto end() const { return roots().end(); }
  std::span<const PlaceTree> roots() const { return {nodes_.data(), root_count_}; }
  // Every node of the tree, in the one array that holds them.
  std::span<const PlaceTree> nodes() const { return nodes_; }

 private:
  friend PlaceForest ConvertToPlaceTreeResponseDTO(const std::vector<models::Place>&, const date::time_zone*);
  friend PlaceForest ConvertToPlaceTreeResponseDTO(std::vector<models::Place>&&, const date::time_zone*);
  // `places` is a const list, whose titles are copied, or one given up, whose titles are taken.
  template <typename Places>
  static PlaceForest Build(Places& places, const date::time_zone* zone);
  // Points the children's spans of a copy into its own array.
  void Rebase(const PlaceTree* from);

  std::vector<PlaceTree> nodes_;
  std::size_t root_count_ = 0;
};

struct PlacesResponse {
  std::vector<PlaceResponse> places;
};
// "places" is null when there is no root.
struct PlaceTreeResponse {
  PlaceForest places;
};

void Write(json::Writer& w, const PlaceResponse& r);
void Write(json::Writer& w, const PlaceTree& r);
void Write(json::Writer& w, const PlacesResponse& r);
void Write(json::Writer& w, const PlaceTreeResponse& r);
// The whole body as compact JSON text, for common::Ok.
std::string ToJson(const PlaceResponse& r);
std::string ToJson(const PlacesResponse& r);
std::string ToJson(const PlaceTreeResponse& r);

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

// ---- mapping: dates are written in `zone` (null: as stored) ---------------------------------

PlaceResponse ConvertToPlaceResponseDTO(const models::Place& place, const date::time_zone* zone = nullptr);
// By title.
std::vector<PlaceResponse> ConvertToPlacesResponseDTO(const std::vector<models::Place>& places,
                                                      const date::time_zone* zone = nullptr);
// The roots, each with its subtree; roots and every nested list by title. Only places reached
// through an unbroken chain of parents from a root appear: orphans and cycles are left out.
PlaceForest ConvertToPlaceTreeResponseDTO(const std::vector<models::Place>& places,
                                          const date::time_zone* zone = nullptr);
// The same from a list the caller gives up: its titles are moved into the responses, not copied.
std::vector<PlaceResponse> ConvertToPlacesResponseDTO(std::vector<models::Place>&& places,
                                                      const date::time_zone* zone = nullptr);
PlaceForest ConvertToPlaceTreeResponseDTO(std::vector<models::Place>&& places, const date::time_zone* zone = nullptr);

}  // namespace nookery::dto
