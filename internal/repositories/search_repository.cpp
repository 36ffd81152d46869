#include "internal/repositories/search_repository.hpp"

#include <boost/json.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "internal/repositories/query.hpp"

namespace nookery::repositories {

using db::Param;
using detail::Exec;
using detail::Scanner;

namespace {

// The {1,2,3} literal of a bigint[] parameter.
std::string IdArray(const std::unordered_set<int64_t>& ids) {
  std::string out = "{";
  for (int64_t id : ids) {
    if (out.size() > 1) out.push_back(',');
    out += std::to_string(id);
  }
  out.push_back('}');
  return out;
}

template <typename T>
std::string IdArray(const std::vector<T>& records) {
  std::string out = "{";
  for (const T& r : records) {
    if (out.size() > 1) out.push_back(',');
    out += std::to_string(r.ID);
  }
  out.push_back('}');
  return out;
}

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

void ScanThing(Scanner& s, models::SearchThing& t) { s.Int(t.ID).Text(t.Title).Text(t.Description).Int(t.PlaceID); }
void ScanPlace(Scanner& s, models::SearchPlace& p) { s.Int(p.ID).Text(p.Title).NullableInt(p.ParentID); }

// Runs one stage and appends the rows not found before, up to the limit.
template <typename T, typename Scan>
MaybeError Stage(db::Pool& pool, std::string_view sql, const std::string& a, const std::string& b, int limit,
                 std::vector<T>& found, std::unordered_set<int64_t>& seen, Scan scan) {
  const int want = limit - static_cast<int>(found.size());
  if (want <= 0) return std::nullopt;
  auto rows = detail::ReadList<T>(
      Exec(pool, nullptr, sql, {Param::Text(a), Param::Text(b), Param::Int(want), Param::Text(IdArray(seen))}), scan);
  if (!rows) return rows.error();
  for (T& r : *rows) {
    if (seen.insert(r.ID).second) found.push_back(std::move(r));
  }
  return std::nullopt;
}

// Fills in path and tags of each thing, keeping their order.
MaybeError Decorate(db::Pool& pool, std::vector<models::SearchThing>& things) {
  if (things.empty()) return std::nullopt;
  auto rows = Exec(pool, nullptr, search_sql::kThingDecorate, {Param::Text(IdArray(things))});
  if (!rows) return rows.error();
  std::unordered_map<int64_t, int> at;
  for (int i = 0; i < static_cast<int>(things.size()); ++i) at[things[i].ID] = i;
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
    things[it->second].Path = std::move(*titles);
    things[it->second].Tags = std::move(*refs);
  }
  return std::nullopt;
}

MaybeError PlacePaths(db::Pool& pool, std::vector<models::SearchPlace>& places) {
  if (places.empty()) return std::nullopt;
  auto rows = Exec(pool, nullptr, search_sql::kPlacePaths, {Param::Text(IdArray(places))});
  if (!rows) return rows.error();
  std::unordered_map<int64_t, int> at;
  for (int i = 0; i < static_cast<int>(places.size()); ++i) at[places[i].ID] = i;
  for (int i = 0; i < rows->size(); ++i) {
    db::Row row = (*rows)[i];
    auto id = row.Int(0);
    auto path = row.Text(1);
    if (!id) return id.error();
    if (!path) return path.error();
    auto it = at.find(*id);
    if (it == at.end()) continue;
    auto titles = ParseTitles(*path);
    if (!titles) return titles.error();
    places[it->second].Path = std::move(*titles);
  }
  return std::nullopt;
}

MaybeError SearchThings(db::Pool& pool, const models::SearchQuery& q, std::vector<models::SearchThing>& out) {
  std::unordered_set<int64_t> seen;
  const std::string& a = q.Text;
  const std::string& b = q.Alternative;
  if (auto err = Stage(pool, search_sql::kThingPrefix, a, b, q.Limit, out, seen, ScanThing)) return err;
  if (q.Short) return Decorate(pool, out);
  if (auto err = Stage(pool, search_sql::kThingContains, a, b, q.Limit, out, seen, ScanThing)) return err;
  if (auto err = Stage(pool, search_sql::kThingOther, a, b, q.Limit, out, seen, ScanThing)) return err;
  if (static_cast<int>(out.size()) < q.Limit) {
    // A misspelt text: look again with the closest words that titles really hold.
    auto words = detail::ReadList<std::string>(
        Exec(pool, nullptr, search_sql::kSimilarWords, {Param::Text(a), Param::Text(b)}),
        [](Scanner& s, std::string& w) { s.Text(w); });
    if (!words) return words.error();
    if (!words->empty()) {
      const std::string& w1 = (*words)[0];
      const std::string& w2 = words->size() > 1 ? (*words)[1] : w1;
      if (auto err = Stage(pool, search_sql::kThingPrefix, w1, w2, q.Limit, out, seen, ScanThing)) return err;
      if (auto err = Stage(pool, search_sql::kThingContains, w1, w2, q.Limit, out, seen, ScanThing)) return err;
    }
  }
  return Decorate(pool, out);
}

MaybeError SearchPlaces(db::Pool& pool, const models::SearchQuery& q, std::vector<models::SearchPlace>& out) {
  std::unordered_set<int64_t> seen;
  const std::string& a = q.Text;
  const std::string& b = q.Alternative;
  if (auto err = Stage(pool, search_sql::kPlacePrefix, a, b, q.Limit, out, seen, ScanPlace)) return err;
  if (!q.Short) {
    if (auto err = Stage(pool, search_sql::kPlaceContains, a, b, q.Limit, out, seen, ScanPlace)) return err;
    if (auto err = Stage(pool, search_sql::kPlaceSimilar, a, b, q.Limit, out, seen, ScanPlace)) return err;
  }
  return PlacePaths(pool, out);
}

MaybeError SearchTags(db::Pool& pool, const models::SearchQuery& q, std::vector<models::SearchTag>& out) {
  std::unordered_set<int64_t> seen;
  auto scan = [](Scanner& s, models::SearchTag& t) { s.Int(t.ID).Text(t.Title).Text(t.Style).Int(t.Things); };
  const std::string& a = q.Text;
  const std::string& b = q.Alternative;
  if (q.Short) return Stage(pool, search_sql::kTagPrefix, a, b, q.Limit, out, seen, scan);
  if (auto err = Stage(pool, search_sql::kTagPlain, a, b, q.Limit, out, seen, scan)) return err;
  return Stage(pool, search_sql::kTagSimilar, a, b, q.Limit, out, seen, scan);
}

}  // namespace

Result<models::SearchResult> searchRepository::Search(const models::SearchQuery& query) const {
  models::SearchResult result;
  if (auto err = SearchThings(*db_, query, result.Things)) return std::unexpected(*err);
  if (auto err = SearchPlaces(*db_, query, result.Places)) return std::unexpected(*err);
  if (auto err = SearchTags(*db_, query, result.Tags)) return std::unexpected(*err);
  return result;
}

Result<std::vector<models::SearchThing>> searchRepository::GetTagThings(int64_t tag_id) const {
  auto things = detail::ReadList<models::SearchThing>(
      Exec(*db_, nullptr, search_sql::kTagThings, {Param::Int(tag_id)}), ScanThing);
  if (!things) return std::unexpected(things.error());
  if (things->empty()) {
    auto count = detail::ReadId(Exec(*db_, nullptr, search_sql::kTagExists, {Param::Int(tag_id)}));
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return std::unexpected(Error::NoRows());
    return things;
  }
  if (auto err = Decorate(*db_, *things)) return std::unexpected(*err);
  return things;
}

}  // namespace nookery::repositories
