#pragma once
// Tags: the response record with its list wrapper and JSON writers, the request bodies, and the
// mapping of tag records into responses. Lists map in title order (byte-wise ascending, no case
// folding, equal titles in no defined order).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/dto/date_text.hpp"
#include "internal/json/body.hpp"
#include "internal/json/writer.hpp"
#include "internal/models/models.hpp"

namespace nookery::dto {

struct TagResponse {
  int64_t id = 0;
  std::string title;
  std::string style;
  DateText created_at;
  DateText updated_at;
};

struct TagsResponse {
  std::vector<TagResponse> tags;
};

void Write(json::Writer& w, const TagResponse& r);
void Write(json::Writer& w, const TagsResponse& r);
// The whole body as compact JSON text, for common::Ok.
std::string ToJson(const TagResponse& r);
std::string ToJson(const TagsResponse& r);
// A guess at the written size, for lists that embed tags.
std::size_t EstimateJson(const TagResponse& r);

struct AddTagRequest {
  std::string title;
  std::string style;

  static constexpr std::string_view kName = "AddTagRequest";
  static constexpr auto Fields() {
    using F = json::Field<AddTagRequest>;
    return std::array{
        F{"title", "Title", &AddTagRequest::title, json::Rule::kRequired},
        F{"style", "Style", &AddTagRequest::style, json::Rule::kRequired},
    };
  }
};

struct UpdateTagRequest {
  std::string title;
  std::string style;

  static constexpr std::string_view kName = "UpdateTagRequest";
  static constexpr auto Fields() {
    using F = json::Field<UpdateTagRequest>;
    return std::array{
        F{"title", "Title", &UpdateTagRequest::title, json::Rule::kRequired},
        F{"style", "Style", &UpdateTagRequest::style, json::Rule::kRequired},
    };
  }
};

// ---- mapping: dates are written in `zone` (null: as stored) ---------------------------------

TagResponse ConvertToTagResponseDTO(const models::Tag& tag, const date::time_zone* zone = nullptr);
// The thing identifier is dropped.
TagResponse ConvertThingTagToTagResponseDTO(const models::ThingTag& tag, const date::time_zone* zone = nullptr);
// By title.
std::vector<TagResponse> ConvertToTagsResponseDTO(const std::vector<models::Tag>& tags,
                                                  const date::time_zone* zone = nullptr);

}  // namespace nookery::dto
