/*
 * Writes the two search bodies straight from the models, with no response structs between. Both
 * public functions open the outer object and share WriteThings for the list of things; the full
 * result then adds places and tags. The helpers write a key together with its value, so they need
 * an open object around them.
 */
#include "internal/dto/search.hpp"

#include "internal/json/writer.hpp"

namespace nookery::dto {

namespace {

void WritePath(json::Writer& w, const std::vector<std::string>& path) {
  w.Key<"path">().BeginArray();
  for (const auto& title : path) w.String(title);
  w.EndArray();
}

void WriteThings(json::Writer& w, const std::vector<models::SearchThing>& things) {
  w.Key<"things">().BeginArray();
  for (const auto& t : things) {
    w.BeginObject().Key<"id">().Int(t.id).Key<"title">().String(t.title).Key<"description">().String(t.description);
    w.Key<"place_id">().Int(t.place_id);
    WritePath(w, t.path);
    w.Key<"tags">().BeginArray();
    for (const auto& g : t.tags) {
      w.BeginObject().Key<"id">().Int(g.id).Key<"title">().String(g.title).Key<"style">().String(g.style).EndObject();
    }
    w.EndArray().EndObject();
  }
  w.EndArray();
}

}  // namespace

std::string SearchResultJson(const models::SearchResult& result) {
  // Only things are counted: ten of them reserve 256 + 2560 = 2816 bytes, and places and tags
  // share the fixed part.
  json::Writer w(256 + 256 * result.things.size());
  w.BeginObject();
  WriteThings(w, result.things);
  w.Key<"places">().BeginArray();
  for (const auto& p : result.places) {
    w.BeginObject().Key<"id">().Int(p.id).Key<"title">().String(p.title).Key<"parent_id">().OptionalInt(p.parent_id);
    WritePath(w, p.path);
    w.EndObject();
  }
  w.EndArray();
  w.Key<"tags">().BeginArray();
  for (const auto& g : result.tags) {
    w.BeginObject().Key<"id">().Int(g.id).Key<"title">().String(g.title).Key<"style">().String(g.style);
    // Inside a tag, "things" is a number; at the top level the same key holds the list.
    w.Key<"things">().Int(g.things).EndObject();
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
