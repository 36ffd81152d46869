// Request bodies, token parts and response texts: any bytes must give a value or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/json/body.hpp"
#include "internal/json/decode.hpp"
#include "internal/json/writer.hpp"

namespace {

struct Record {
  std::optional<std::int64_t> ParentID;
  std::int64_t PlaceID = 0;
  std::string Title;
  std::optional<std::string> Note;

  static constexpr std::string_view kName = "Record";
  static constexpr auto Fields() {
    using F = nookery::json::Field<Record>;
    return std::array{F{"parent_id", "ParentID", &Record::ParentID},
                      F{"place_id", "PlaceID", &Record::PlaceID, nookery::json::Rule::kRequired},
                      F{"title", "Title", &Record::Title, nookery::json::Rule::kRequired},
                      F{"note", "Note", &Record::Note}};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace json = nookery::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto r = json::ParseJson<Record>(text)) {
    (void)json::Validate(*r);
    // What was read must write back as JSON that reads again to the same text.
    auto again = json::DecodeObject("{\"t\":" + json::Quote(r->Title) + "}", json::DecodeMode::kWhole, "t");
    if (!again || again->at("t").as_string() != r->Title) __builtin_trap();
  }
  for (auto mode : {json::DecodeMode::kWhole, json::DecodeMode::kFirstValue}) {
    if (auto obj = json::DecodeObject(text, mode, "map")) {
      std::string out;
      json::AppendValue(out, *obj);
    }
  }
  (void)json::Quote(text);
  return 0;
}
