#pragma once
// Request bodies of the tag and reminder endpoints.
//
// The tag bodies are declared here. The reminder bodies (AddThingNotificationRequest,
// UpdateThingNotificationRequest) sit in inventory.hpp next to the mappers that read their date
// text; this header brings them in so the handlers need only one include.

#include <array>
#include <string>
#include <string_view>

#include "internal/dto/inventory.hpp"
#include "internal/json/body.hpp"

namespace nookery::dto {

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

}  // namespace nookery::dto
