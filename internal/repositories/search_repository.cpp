/*
 * Runs the search statements and turns their rows into models. Search gets things, places and tags
 * from one statement, tells them apart by the number in column 0, and reads the nested path and
 * tags of a row from JSON text through ParseTitles and ParseTags. GetTagThings reads plain thing
 * rows and then lets Decorate fetch the same two values for the whole list in one more statement.
 * Malformed JSON or a failed read ends the call with an error instead of a partial result.
 */
#include "internal/repositories/search_repository.hpp"

#include <boost/json.hpp>
#include <string>
#include <unordered_map>

#include "internal/services/db/pool.hpp"

namespace nookery::repositories {

using db::Param;
using db::Exec;
using db::Scanner;

namespace {

// The {1,2,3} literal of a bigint[] parameter.
template <typename T>
std::string IdArray(const std::vector<T>& records) {
  // The opening brace already makes the size 1, so a comma goes in only from the second id on: ids
  // 7 and 9 give {7,9}, and no records give {}.
  std::string out = "{";
  for (const T& r : records) {
    if (out.size() > 1) out.push_back(',');
    out += std::to_string(r.id);
  }
  out.push_back('}');
  return out;
}

// Accepts only a JSON array of strings; [] gives an empty list. The error_code overload reports a
// syntax error without throwing, and one item that is not a string discards the titles read before
// it.
Result<std::vector<std::string>> ParseTitles(const std::string& json_text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(json_text, ec);
  if (ec || !v.is_array()) return std::unexpected(Error("search: malformed path"));
  std::vector<std::string> out;
  for (const auto& item : v.as_array()) {
    if (!item.is_string()) return std::unexpected(Error("search: malformed path"));
    out.emplace_back(item.as_string());
  }
  return out;
}

Result<std::vector<models::SearchTagRef>> ParseTags(const std::string& json_text) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(json_text, ec);
  if (ec || !v.is_array()) return std::unexpected(Error("search: malformed tags"));
  std::vector<models::SearchTagRef> out;
  for (const auto& item : v.as_array()) {
    // For an item that is not an object o is null, and so are the lookups after it, which lets the
    // single test below reject it along with missing keys and wrong types. An id written as 5.0
    // fails too, because Boost.JSON parses it as a double.
    const auto* o = item.if_object();
    const auto* id = o ? o->if_contains("id") : nullptr;
    const auto* title = o ? o->if_contains("title") : nullptr;
    const auto* style = o ? o->if_contains("style") : nullptr;
    if (!id || !id->is_int64() || !title || !title->is_string() || !style || !style->is_string()) {
      return std::unexpected(Error("search: malformed tags"));
    }
    out.push_back({id->as_int64(), std::string(title->as_string()), std::string(style->as_string())});
  }
  return out;
}

void ScanThing(Scanner& s, models::SearchThing& t) { s.Int(t.id).Text(t.title).Text(t.description).Int(t.place_id); }
// Fills in path and tags of each thing, keeping their order.
MaybeError Decorate(db::Pool& pool, std::vector<models::SearchThing>& things) {
  if (things.empty()) return std::nullopt;
  auto rows = Exec(pool, nullptr, search_sql::kThingDecorate, {Param::Text(IdArray(things))});
  if (!rows) return rows.error();
  // The statement has no ORDER BY, so rows are matched by id and not by position: for things 7 and
  // 9 the map holds 7 at 0 and 9 at 1, and a first row for 9 fills things[1].
  std::unordered_map<int64_t, int> at;
  for (int i = 0; i < static_cast<int>(things.size()); ++i) at[things[i].id] = i;
  for (int i = 0; i < rows->size(); ++i) {
    db::Row row = (*rows)[i];
    auto id = row.Int(0);
    auto path = row.Text(1);
    auto tags = row.Text(2);
    if (!id) return id.error();
    if (!path) return path.error();
    if (!tags) return tags.error();
    auto it = at.find(*id);
    if (it == at.end()) continue;
    auto titles = ParseTitles(*path);
    if (!titles) return titles.error();
    auto refs = ParseTags(*tags);
    if (!refs) return refs.error();
    things[it->second].path = std::move(*titles);
    things[it->second].tags = std::move(*refs);
  }
  return std::nullopt;
}

}  // namespace

Result<models::SearchResult> SearchRepository::Search(const models::SearchQuery& query) const {
  auto rows = Exec(*db_, nullptr, search_sql::kSearch,
                   {Param::Text(query.text), Param::Text(query.alternative), Param::Int(query.limit),
                    Param::Text(query.is_short ? "true" : "false")});
  if (!rows) return std::unexpected(rows.error());
  models::SearchResult result;
  for (int i = 0; i < rows->size(); ++i) {
    db::Row row = (*rows)[i];
    Scanner s(row);
    int64_t kind = 0;
    s.Int(kind);
    // The kinds share columns: note is a thing's description or a tag's style, and ref is a
    // thing's place, a place's parent or the value for g.things. Each branch reads in the column
    // order of kSearch, so a change to that list has to be carried into the branches.
    if (kind == 0) {
      models::SearchThing t;
      std::string path, tags;
      s.Int(t.id).Text(t.title).Text(t.description).Int(t.place_id).Text(path).Text(tags);
      if (s.error()) return std::unexpected(*s.error());
      auto titles = ParseTitles(path);
      if (!titles) return std::unexpected(titles.error());
      auto refs = ParseTags(tags);
      if (!refs) return std::unexpected(refs.error());
      t.path = std::move(*titles);
      t.tags = std::move(*refs);
      result.things.push_back(std::move(t));
    } else if (kind == 1) {
      models::SearchPlace p;
      std::optional<std::string> note;  // places have none
      std::string path;
      // The note is read only to move the scanner on to ref, which is null for a place without a
      // parent.
      s.Int(p.id).Text(p.title).NullableText(note).NullableInt(p.parent_id).Text(path);
      if (s.error()) return std::unexpected(*s.error());
      auto titles = ParseTitles(path);
      if (!titles) return std::unexpected(titles.error());
      p.path = std::move(*titles);
      result.places.push_back(std::move(p));
    } else {
      models::SearchTag g;
      s.Int(g.id).Text(g.title).Text(g.style).Int(g.things);
      if (s.error()) return std::unexpected(*s.error());
      result.tags.push_back(std::move(g));
    }
  }
  return result;
}

Result<std::vector<models::SearchThing>> SearchRepository::GetTagThings(int64_t tag_id) const {
  auto things = db::ReadList<models::SearchThing>(
      Exec(*db_, nullptr, search_sql::kTagThings, {Param::Int(tag_id)}), ScanThing);
  if (!things) return std::unexpected(things.error());
  // No rows can mean an unknown tag or a tag without things, so the tag itself is counted: 0
  // becomes NoRows, 1 returns the empty list as a success.
  if (things->empty()) {
    auto count = db::ReadId(Exec(*db_, nullptr, search_sql::kTagExists, {Param::Int(tag_id)}));
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return std::unexpected(Error::NoRows());
    return things;
  }
  if (auto err = Decorate(*db_, *things)) return std::unexpected(*err);
  return things;
}

}  // namespace nookery::repositories
