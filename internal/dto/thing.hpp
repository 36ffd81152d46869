#pragma once
// Things: the response records (a thing, a thing with its tags) with their list wrappers and JSON
// writers, the request bodies, and the mapping of thing records into responses.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/dto/date_text.hpp"
#include "internal/dto/tag.hpp"
#include "internal/json/body.hpp"
#include "internal/json/writer.hpp"
#include "internal/models/models.hpp"

namespace nookery::dto {

struct ThingResponse {
  int64_t id = 0;
  int64_t place_id = 0;
  std::string title;
  std::string description;
  DateText created_at;
  DateText updated_at;
};

// The six keys of ThingResponse, then "tags": the list, or null when it is empty.
struct ThingExtResponse {
  ThingResponse thing;
  std::vector<TagResponse> tags;
};

struct ThingsResponse {
  std::vector<ThingResponse> things;
};
struct ThingsExtResponse {
  std::vector<ThingExtResponse> things;
};

void Write(json::Writer& w, const ThingResponse& r);
void Write(json::Writer& w, const ThingExtResponse& r);
void Write(json::Writer& w, const ThingsResponse& r);
void Write(json::Writer& w, const ThingsExtResponse& r);
// The whole body as compact JSON text, for common::Ok.
std::string ToJson(const ThingResponse& r);
std::string ToJson(const ThingsResponse& r);
std::string ToJson(const ThingsExtResponse& r);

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

// ---- mapping: dates are written in `zone` (null: as stored) ---------------------------------

ThingResponse ConvertToThingResponseDTO(const models::Thing& thing, const date::time_zone* zone = nullptr);
// Input order.
std::vector<ThingResponse> ConvertToThingsResponseDTO(const std::vector<models::Thing>& things,
                                                      const date::time_zone* zone = nullptr);
// Things in input order, each with its tags by title (empty, written null, when it has none).
// Tag links of things not in the list are ignored.
std::vector<ThingExtResponse> ConvertToThingsExtResponseDTO(const std::vector<models::Thing>& things,
                                                            const std::vector<models::ThingTag>& tags,
                                                            const date::time_zone* zone = nullptr);

}  // namespace nookery::dto
