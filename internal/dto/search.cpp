#include "internal/dto/search.hpp"

#include "internal/json/writer.hpp"

namespace nookery::dto {

namespace {

void WritePath(json::Writer& w, const std::vector<std::string>& path) {
  w.Key("path").BeginArray();
  for (const auto& title : path) w.String(title);
  w.EndArray();
}

void WriteThings(json::Writer& w, const std::vector<models::SearchThing>& things) {
  w.Key("things").BeginArray();
  for (const auto& t : things) {
    w.BeginObject().Key("id").Int(t.ID).Key("title").String(t.Title).Key("description").String(t.Description);
    w.Key("place_id").Int(t.PlaceID);
    WritePath(w, t.Path);
    w.Key("tags").BeginArray();
    for (const auto& g : t.Tags) {
      w.BeginObject().Key("id").Int(g.ID).Key("title").String(g.Title).Key("style").String(g.Style).EndObject();
    }
    w.EndArray().EndObject();
  }
  w.EndArray();
}

}  // namespace

std::string SearchResultJson(const models::SearchResult& result) {
  json::Writer w(256 + 256 * result.Things.size());
  w.BeginObject();
  WriteThings(w, result.Things);
  w.Key("places").BeginArray();
  for (const auto& p : result.Places) {
    w.BeginObject().Key("id").Int(p.ID).Key("title").String(p.Title).Key("parent_id").OptionalInt(p.ParentID);
    WritePath(w, p.Path);
    w.EndObject();
  }
  w.EndArray();
  w.Key("tags").BeginArray();
  for (const auto& g : result.Tags) {
    w.BeginObject().Key("id").Int(g.ID).Key("title").String(g.Title).Key("style").String(g.Style);
    w.Key("things").Int(g.Things).EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take();
}

std::string SearchThingsJson(const std::vector<models::SearchThing>& things) {
  json::Writer w(64 + 256 * things.size());
  w.BeginObject();
  WriteThings(w, things);
  w.EndObject();
  return w.Take();
}

}  // namespace nookery::dto
