// Writing what Parse read: a handful of statements whatever the size of the file. Identifiers
// are drawn from the tables' own sequences first, so that every row of a kind goes in with one
// INSERT ... SELECT FROM unnest(...) and the links can name their rows before they exist.

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <unordered_map>

#include "internal/db/rows.hpp"
#include "internal/json/writer.hpp"
#include "internal/services/importer/importer.hpp"

namespace nookery::services::importer {

namespace {

// Imports wait for each other: the look-ups of existing places and tags below are only sure to
// stay true while no other import creates them.
constexpr std::string_view kLock = "SELECT pg_advisory_xact_lock(7424683220470716416)";

// The order matters here and in kTags: the maps filled from these rows keep the first entry for a
// key, so among places or tags of the same title the lowest id wins.
constexpr std::string_view kPlaces = "SELECT id, parent_id, title FROM place ORDER BY id";
constexpr std::string_view kTags = "SELECT id, title FROM tag ORDER BY id";
// The things the given places hold under the given titles, made before this import's first.
constexpr std::string_view kRecordedThings =
    "SELECT pt.place_id, t.title, t.id FROM thing t JOIN place_thing pt ON pt.thing_id = t.id "
    "JOIN unnest($1::bigint[], $2::text[]) AS u(place_id, title) ON u.place_id = pt.place_id AND u.title = t.title "
    "WHERE t.id < $3";

// nextval never gives the same number twice, even to transactions running side by side, and it is
// not undone by a rollback. A dry run or a failed import therefore leaves gaps in the ids, which
// is harmless.
constexpr std::string_view kNextPlaceIds =
    "SELECT nextval(pg_get_serial_sequence('place', 'id')) FROM generate_series(1, $1::int)";
constexpr std::string_view kNextTagIds =
    "SELECT nextval(pg_get_serial_sequence('tag', 'id')) FROM generate_series(1, $1::int)";
constexpr std::string_view kNextThingIds =
    "SELECT nextval(pg_get_serial_sequence('thing', 'id')) FROM generate_series(1, $1::int)";

// A parent's reference to a place of the same statement is checked when the statement ends.
constexpr std::string_view kInsertPlaces =
    "INSERT INTO place (id, parent_id, title) OVERRIDING SYSTEM VALUE "
    "SELECT id, parent_id, title FROM unnest($1::bigint[], $2::bigint[], $3::text[]) AS u(id, parent_id, title)";
// OVERRIDING SYSTEM VALUE lets a row bring its own id even where the column is an identity
// generated always. The unnest pairs the arrays by position, so the callers must build them with
// equal lengths; a shorter one would be filled up with NULL.
constexpr std::string_view kInsertTags =
    "INSERT INTO tag (id, title, style) OVERRIDING SYSTEM VALUE "
    "SELECT id, title, style FROM unnest($1::bigint[], $2::text[], $3::text[]) AS u(id, title, style)";
constexpr std::string_view kRestyleTags =
    "UPDATE tag SET style = u.style FROM unnest($1::bigint[], $2::text[]) AS u(id, style) WHERE tag.id = u.id";
constexpr std::string_view kInsertThings =
    "INSERT INTO thing (id, title, description) OVERRIDING SYSTEM VALUE "
    "SELECT id, title, description FROM unnest($1::bigint[], $2::text[], $3::text[]) AS u(id, title, description)";
constexpr std::string_view kInsertPlaceThings =
    "INSERT INTO place_thing (thing_id, place_id) SELECT thing_id, place_id "
    "FROM unnest($1::bigint[], $2::bigint[]) AS u(thing_id, place_id)";
constexpr std::string_view kInsertThingTags =
    "INSERT INTO thing_tag (thing_id, tag_id) SELECT thing_id, tag_id "
    "FROM unnest($1::bigint[], $2::bigint[]) AS u(thing_id, tag_id)";
// A local time is read in its zone; a text with an offset carries its own.
constexpr std::string_view kInsertReminders =
    "INSERT INTO thing_notification (thing_id, notification_date) "
    "SELECT thing_id, CASE WHEN zone IS NULL THEN local::timestamptz ELSE local::timestamp AT TIME ZONE zone END "
    "FROM unnest($1::bigint[], $2::text[], $3::text[]) AS u(thing_id, local, zone)";

// SELECT * fills the columns by position, so the column list, the casts $1 to $13 and the order in
// DetailColumns::Params must change together.
constexpr std::string_view kInsertDetails =
    "INSERT INTO thing_details (thing_id, quantity, unit, purchase_date, price, currency, warranty_until, "
    "serial_number, model, notes, lent_to, lent_until, fields) "
    "SELECT * FROM unnest($1::bigint[], $2::bigint[], $3::text[], $4::date[], $5::numeric[], $6::text[], "
    "$7::date[], $8::text[], $9::text[], $10::text[], $11::text[], $12::date[], $13::jsonb[])";

// ---- Array parameters, in PostgreSQL's array text form ----

std::string TextArray(const std::vector<std::string>& values) {
  // Every value is quoted, which keeps commas, braces, the empty string and the word NULL as plain
  // text. Inside quotes only the quote and the backslash need escaping: the values 5" pipe and
  // NULL become {"5\" pipe","NULL"}.
  std::string out = "{";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('"');
    for (char c : values[i]) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('}');
  return out;
}

std::string NullableTextArray(const std::vector<std::optional<std::string>>& values) {
  std::string out = "{";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    if (!values[i]) {
      // Bare NULL is the SQL null, while a quoted "NULL" would be a four-letter text and "" an
      // empty one. The date and numeric columns depend on this, since an empty text would not cast
      // to them.
      out += "NULL";
      continue;
    }
    out.push_back('"');
    for (char c : *values[i]) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('}');
  return out;
}

std::string IntArray(const std::vector<std::optional<int64_t>>& values) {
  std::string out = "{";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    // An absent number becomes NULL, which is how a root place gets no parent: 7, nothing, 9 gives
    // {7,NULL,9}.
    out += values[i] ? std::to_string(*values[i]) : "NULL";
  }
  out.push_back('}');
  return out;
}

std::string IntArray(const std::vector<int64_t>& values) {
  std::string out = "{";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += std::to_string(values[i]);
  }
  out.push_back('}');
  return out;
}

// One array per column of thing_details, a row per thing that brings details.
struct DetailColumns {
  std::vector<int64_t> thing, quantity;
  std::vector<std::optional<std::string>> unit, purchase_date, price, currency, warranty_until, serial_number, model,
      notes, lent_to, lent_until;
  std::vector<std::string> fields;

  // Each call must append exactly one value to every column, absent ones included. Skipping a
  // column would shift its later values onto other things.
  void Add(int64_t thing_id, const models::ThingDetails& d) {
    thing.push_back(thing_id);
    quantity.push_back(d.quantity);
    unit.push_back(d.unit);
    purchase_date.push_back(d.purchase_date);
    price.push_back(d.price);
    currency.push_back(d.currency);
    warranty_until.push_back(d.warranty_until);
    serial_number.push_back(d.serial_number);
    model.push_back(d.model);
    notes.push_back(d.notes);
    lent_to.push_back(d.lent_to);
    lent_until.push_back(d.lent_until);
    // The name and value pairs travel as one JSON array text per thing, [] when there are none,
    // and TextArray then escapes the quotes of that JSON a second time for the array form.
    json::Writer w;
    w.BeginArray();
    for (const auto& f : d.fields) w.BeginObject().Key("name").String(f.name).Key("value").String(f.value).EndObject();
    w.EndArray();
    fields.push_back(w.Take());
  }

  std::vector<db::Param> Params() const {
    // The order here is that of the parameters in kInsertDetails: thing and quantity are $1 and
    // $2, the ten nullable columns $3 to $12, and the JSON fields $13.
    std::vector<db::Param> out{db::Param::Text(IntArray(thing)), db::Param::Text(IntArray(quantity))};
    for (const auto* column : {&unit, &purchase_date, &price, &currency, &warranty_until, &serial_number, &model,
                               &notes, &lent_to, &lent_until}) {
      out.push_back(db::Param::Text(NullableTextArray(*column)));
    }
    out.push_back(db::Param::Text(TextArray(fields)));
    return out;
  }
};

Result<db::Rows> Run(db::Transaction& tx, std::string_view sql, std::vector<db::Param> params = {}) {
  return tx.Query(sql, params);
}

Result<std::vector<int64_t>> NextIds(db::Transaction& tx, std::string_view sql, size_t count) {
  // Nothing to number needs no statement. Otherwise the result has one id per requested row, and
  // callers match ids to rows by position.
  if (count == 0) return std::vector<int64_t>{};
  return db::ReadList<int64_t>(Run(tx, sql, {db::Param::Int(static_cast<int64_t>(count))}),
                               [](db::Scanner& s, int64_t& id) { s.Int(id); });
}

std::string JoinPath(std::span<const std::string> path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += " / ";
    out += path[i];
  }
  return out;
}

// A place found or to be made: the id of an existing one, or the index of a new one.
struct PlaceRef {
  int64_t existing = 0;  // > 0
  int fresh = -1;        // >= 0
};

// A place this import makes. Its path is the report's; paths have at most kMaxPathLevels
// levels (Parse refuses deeper ones), so the paths of a line's new levels take at most that many
// times the line.
struct FreshPlace {
  // A reference by index rather than a pointer, because the vector holding these places grows
  // while paths are resolved and would leave pointers dangling.
  std::optional<PlaceRef> parent;
  std::string title;
  std::string path;
  // Stays 0 until InsertPlaces draws the number; IdOf gives no usable id for a fresh place before
  // that.
  int64_t id = 0;
};

// Both kinds of place keyed the same way, by parent and title.
struct PlaceKey {
  int64_t parent_existing;  // 0: a root, or a fresh parent
  int parent_fresh;         // -1: an existing parent or a root
  std::string title;
  friend bool operator<(const PlaceKey& a, const PlaceKey& b) {
    return std::tie(a.parent_existing, a.parent_fresh, a.title) < std::tie(b.parent_existing, b.parent_fresh, b.title);
  }
};

// Turns paths of titles into places, one level at a time, without touching the database. Both the
// household's places and those this import adds sit in one map, so a path named on many lines, or
// again in a later batch, leads to the same place and is created once.
class Resolver {
 public:
  // The existing tree: a title under a parent names the oldest such place.
  void Existing(int64_t id, std::optional<int64_t> parent, std::string title) {
    keys_.emplace(PlaceKey{parent.value_or(0), -1, std::move(title)}, PlaceRef{id, -1});
  }

  // The path must have at least one level, as the last line dereferences the place reached. Say
  // the household has Home as 7 and the path is Home / Attic / Box. Home is found under key (0,
  // -1) as {7, -1}; Attic is missing under (7, -1) and becomes fresh 0; Box is looked up under (0,
  // 0) and becomes fresh 1 with fresh 0 as its parent. A second line naming Home / Attic finds
  // fresh 0 again.
  PlaceRef Resolve(const std::vector<std::string>& path) {
    std::optional<PlaceRef> cur;
    for (size_t level = 0; level < path.size(); ++level) {
      const std::string& title = path[level];
      PlaceKey key{cur && cur->existing > 0 ? cur->existing : 0, cur && cur->fresh >= 0 ? cur->fresh : -1, title};
      auto it = keys_.find(key);
      if (it == keys_.end()) {
        // The parent was resolved in the round before, so a fresh parent always stands at a lower
        // index than its children. InsertPlaces relies on that order when it reads parents' ids.
        fresh_.push_back(FreshPlace{cur, title, JoinPath(std::span(path).first(level + 1)), 0});
        it = keys_.emplace(std::move(key), PlaceRef{0, static_cast<int>(fresh_.size() - 1)}).first;
      }
      cur = it->second;
    }
    return *cur;
  }

  std::vector<FreshPlace>& fresh() { return fresh_; }

  // A place made by this import keeps its fresh reference for the whole import, also after its row
  // is inserted, so later batches get its id through here.
  int64_t IdOf(const PlaceRef& ref) const { return ref.existing > 0 ? ref.existing : fresh_[ref.fresh].id; }

 private:
  std::map<PlaceKey, PlaceRef> keys_;
  std::vector<FreshPlace> fresh_;
};

// One import: what the household holds and what this import made so far, kept between batches.
class Session {
 public:
  Session(db::Transaction& tx, std::string_view format, ApplyOptions options) : tx_(tx), options_(options) {
    report_.format = std::string(format);
    report_.dry_run = options.dry_run;
  }

  // Has to run once before the first Take. The lock comes before the reads: places and tags read
  // without it could miss what another import is just adding, and this one would create them
  // again.
  MaybeError Begin() {
    if (auto locked = Run(tx_, kLock); !locked) return locked.error();
    struct PlaceRow {
      int64_t id = 0;
      std::optional<int64_t> parent;
      std::string title;
    };
    auto places = db::ReadList<PlaceRow>(
        Run(tx_, kPlaces), [](db::Scanner& s, PlaceRow& r) { s.Int(r.id).NullableInt(r.parent).Text(r.title); });
    if (!places) return places.error();
    for (PlaceRow& r : *places) places_.Existing(r.id, r.parent, std::move(r.title));
    struct TagRow {
      int64_t id = 0;
      std::string title;
    };
    auto tags = db::ReadList<TagRow>(Run(tx_, kTags), [](db::Scanner& s, TagRow& r) { s.Int(r.id).Text(r.title); });
    if (!tags) return tags.error();
    for (TagRow& r : *tags) tag_ids_.emplace(std::move(r.title), r.id);
    return std::nullopt;
  }

  // Handles one batch in a fixed order. All paths are resolved first so that new places go in with
  // one statement; places and tags are then written before things, because the links need their
  // ids. Any error ends the batch at once and leaves what was already written to the transaction's
  // owner.
  MaybeError Take(const Parsed& parsed) {
    // Import does not know the format until the first batch has been parsed, whereas Apply passes
    // it in from the start.
    if (report_.format.empty()) report_.format = std::string(parsed.format);
    report_.entries += parsed.entries;
    for (const PlaceItem& item : parsed.places) places_.Resolve(item.path);
    // Runs parallel to parsed.things: entry i is the place of thing i, and Recorded and
    // InsertThings both index it that way.
    std::vector<PlaceRef> thing_places;
    thing_places.reserve(parsed.things.size());
    for (const ThingItem& item : parsed.things) thing_places.push_back(places_.Resolve(item.place));
    if (auto error = InsertPlaces()) return error;
    if (auto error = InsertTags(parsed)) return error;
    if (auto error = InsertThings(parsed, thing_places)) return error;
    // A batch holds the lines that follow the last one's, so sorting each keeps the file's order.
    std::vector<Refusal> refused = parsed.refused;
    // These are the lines InsertThings refused in this batch. The list is cleared afterwards, or
    // the next batch would report them once more.
    refused.insert(refused.end(), std::make_move_iterator(recorded_.begin()), std::make_move_iterator(recorded_.end()));
    recorded_.clear();
    // The two sources are each collected separately, so line order has to be restored. The stable
    // sort keeps the parser's refusal ahead of an "already recorded" one should both carry the
    // same line.
    std::stable_sort(refused.begin(), refused.end(), [](const Refusal& a, const Refusal& b) { return a.line < b.line; });
    ListLines(refused, report_.refused, options_.on_refused);
    ListLines(parsed.not_taken, report_.not_taken, options_.on_not_taken);
    return std::nullopt;
  }

  Report Finish() { return std::move(report_); }

 private:
  // The places resolved since the last batch.
  MaybeError InsertPlaces() {
    auto& fresh = places_.fresh();
    // Places before this index were inserted by earlier batches. With 3 done and 5 known, two ids
    // are drawn and go to indexes 3 and 4.
    const size_t from = inserted_places_;
    if (from == fresh.size()) return std::nullopt;
    auto place_ids = NextIds(tx_, kNextPlaceIds, fresh.size() - from);
    if (!place_ids) return place_ids.error();
    std::vector<int64_t> ids;
    std::vector<std::optional<int64_t>> parents;
    std::vector<std::string> titles;
    for (size_t i = from; i < fresh.size(); ++i) {
      FreshPlace& p = fresh[i];
      p.id = (*place_ids)[i - from];
      ids.push_back(p.id);
      // The id of a fresh parent is set by now, either in an earlier batch or earlier in this
      // loop, since parents precede their children in the list.
      parents.push_back(p.parent ? std::optional<int64_t>(places_.IdOf(*p.parent)) : std::nullopt);
      titles.push_back(p.title);
      // The path is moved into the report, as nothing reads it from the fresh place again; the
      // title is copied because the insert and the lookup key each have their own.
      report_.places.push_back({p.id, std::move(p.path)});
    }
    inserted_places_ = fresh.size();
    auto inserted = Run(tx_, kInsertPlaces,
                        {db::Param::Text(IntArray(ids)), db::Param::Text(IntArray(parents)), db::Param::Text(TextArray(titles))});
    if (!inserted) return inserted.error();
    return std::nullopt;
  }

  // Collects the tags the batch names, creates those nobody has yet and completes the style of
  // tags made earlier by this import. Afterwards tag_ids_ holds every tag the batch's things name,
  // which InsertThings counts on.
  MaybeError InsertTags(const Parsed& parsed) {
    std::vector<std::pair<std::string, std::string>> new_tags;  // title, style
    std::unordered_map<std::string, size_t> new_tag_index;
    // A tag this import made with the default style takes the style its own row names, also when
    // that row comes in a later batch than the thing that named the tag first.
    std::vector<int64_t> restyle_ids;
    std::vector<std::string> restyle_styles;
    // The first style a row names wins. If batch 1 only mentions tools on a thing, it is made as,
    // say, 41 with the default style and its flag set. A tag row in batch 2 giving it a style
    // queues 41 for the update and clears the flag, so a third row with another style changes
    // nothing.
    auto want_tag = [&](const std::string& title, std::string_view style) {
      // This test must come before the one on tag_ids_, because a tag made by this import is in
      // both maps and would otherwise never be restyled.
      if (auto made = made_tags_.find(title); made != made_tags_.end()) {
        if (!style.empty() && made->second.second) {
          made->second.second = false;
          restyle_ids.push_back(made->second.first);
          restyle_styles.emplace_back(style);
        }
        return;
      }
      // A tag the household had before the import keeps its own style, whatever the file says.
      if (tag_ids_.contains(title)) return;
      auto [it, added] = new_tag_index.emplace(title, new_tags.size());
      if (added) {
        new_tags.emplace_back(title, std::string(style.empty() ? kDefaultTagStyle : style));
      } else if (!style.empty() && new_tags[it->second].second == kDefaultTagStyle) {
        new_tags[it->second].second = std::string(style);
      }
    };
    // Tag rows go first so that their styles are known when the things mention the same titles;
    // the empty style passed for a thing's tag never overrides one.
    for (const TagItem& tag : parsed.tags) want_tag(tag.title, tag.style);
    for (const ThingItem& thing : parsed.things) {
      for (const std::string& tag : thing.tags) want_tag(tag, "");
    }
    // Stands ahead of the early return below, since a batch can restyle an earlier tag without
    // creating a new one.
    if (!restyle_ids.empty()) {
      auto restyled = Run(tx_, kRestyleTags, {db::Param::Text(IntArray(restyle_ids)), db::Param::Text(TextArray(restyle_styles))});
      if (!restyled) return restyled.error();
    }
    if (new_tags.empty()) return std::nullopt;
    auto ids = NextIds(tx_, kNextTagIds, new_tags.size());
    if (!ids) return ids.error();
    std::vector<std::string> titles, styles;
    for (size_t i = 0; i < new_tags.size(); ++i) {
      auto& [title, style] = new_tags[i];
      // Both maps are filled from the title before it is moved into the statement's array further
      // down; moving it earlier would store empty keys.
      tag_ids_.emplace(title, (*ids)[i]);
      // Only a tag whose style no row of the file named yet may still take one.
      made_tags_.emplace(title, std::pair{(*ids)[i], style == kDefaultTagStyle});
      report_.tags.push_back({(*ids)[i], title});
      titles.push_back(std::move(title));
      styles.push_back(std::move(style));
    }
    auto inserted = Run(tx_, kInsertTags,
                        {db::Param::Text(IntArray(*ids)), db::Param::Text(TextArray(titles)), db::Param::Text(TextArray(styles))});
    if (!inserted) return inserted.error();
    return std::nullopt;
  }

  // What the batch's existing places already hold under the batch's titles, leaving out what this
  // import made: a line asking for one of those was most likely imported before, while within
  // the file two lines are two things.
  Result<std::map<std::pair<int64_t, std::string>, int64_t>> Recorded(const Parsed& parsed,
                                                                      const std::vector<PlaceRef>& thing_places) {
    // Say place 7 already holds Drill as thing 120 and the file asks for Drill there on two lines:
    // both are refused. If place 7 held none, both are made, as 900 and 901, and a third Drill in
    // a later batch is made too, because 900 is not below the import's first id of 900.
    std::map<std::pair<int64_t, std::string>, int64_t> recorded;
    std::vector<int64_t> place_ids;
    std::vector<std::string> titles;
    for (size_t i = 0; i < parsed.things.size(); ++i) {
      // A place made by this import cannot hold anything from before it, so only existing places
      // are asked about.
      if (thing_places[i].existing == 0) continue;
      place_ids.push_back(thing_places[i].existing);
      titles.push_back(parsed.things[i].title);
    }
    if (place_ids.empty()) return recorded;
    struct Row {
      int64_t place = 0;
      std::string title;
      int64_t id = 0;
    };
    auto rows = db::ReadList<Row>(
        Run(tx_, kRecordedThings,
            {db::Param::Text(IntArray(place_ids)), db::Param::Text(TextArray(titles)), db::Param::Int(first_thing_id_)}),
        [](db::Scanner& s, Row& r) { s.Int(r.place).Text(r.title).Int(r.id); });
    if (!rows) return std::unexpected(rows.error());
    // Two lines asking for the same title in the same place bring the same row twice from the
    // join; the map keeps a single entry.
    for (Row& r : *rows) recorded.emplace(std::pair{r.place, std::move(r.title)}, r.id);
    return recorded;
  }

  // Sorts out the lines already recorded, then builds one set of column arrays for the rest and
  // writes them table by table. The places and tags of the batch must already be inserted, as
  // their ids are read here.
  MaybeError InsertThings(const Parsed& parsed, const std::vector<PlaceRef>& thing_places) {
    auto recorded = Recorded(parsed, thing_places);
    if (!recorded) return recorded.error();
    std::vector<size_t> creating;
    for (size_t i = 0; i < parsed.things.size(); ++i) {
      const PlaceRef& ref = thing_places[i];
      if (ref.existing > 0) {
        auto it = recorded->find({ref.existing, parsed.things[i].title});
        if (it != recorded->end()) {
          recorded_.push_back({parsed.things[i].line, "already recorded: " + JoinPath(parsed.things[i].place) +
                                                                " holds a thing titled \"" + parsed.things[i].title +
                                                                "\" (thing " + std::to_string(it->second) + ")"});
          continue;
        }
      }
      creating.push_back(i);
    }
    if (creating.empty()) return std::nullopt;
    auto ids = NextIds(tx_, kNextThingIds, creating.size());
    if (!ids) return ids.error();
    // Set once, by the first batch that makes a thing, and kept from then on. It is the mark by
    // which Recorded tells this import's things from older ones.
    if (first_thing_id_ == kNoThingYet) first_thing_id_ = (*ids)[0];
    std::vector<std::string> titles, descriptions;
    std::vector<int64_t> place_of;
    std::vector<int64_t> tag_thing, tag_tag;
    std::vector<int64_t> reminder_thing;
    std::vector<std::optional<std::string>> reminder_local, reminder_zone;
    DetailColumns details;
    for (size_t k = 0; k < creating.size(); ++k) {
      const ThingItem& thing = parsed.things[creating[k]];
      const int64_t id = (*ids)[k];
      titles.push_back(thing.title);
      descriptions.push_back(thing.description);
      place_of.push_back(places_.IdOf(thing_places[creating[k]]));
      for (const std::string& tag : thing.tags) {
        tag_thing.push_back(id);
        // at() throws for an unknown title; InsertTags has registered every tag of this batch's
        // things, so the lookup finds each one.
        tag_tag.push_back(tag_ids_.at(tag));
      }
      if (thing.reminder) {
        reminder_thing.push_back(id);
        reminder_local.push_back(*thing.reminder);
        // A null zone tells kInsertReminders that the text carries its own offset; with a zone the
        // text is read as local time there.
        reminder_zone.push_back(thing.reminder_zone.empty() ? std::nullopt : std::optional(thing.reminder_zone));
      }
      if (thing.details) details.Add(id, *thing.details);
      if (options_.list_things) ListThing(id, thing);
    }
    report_.things_made += creating.size();
    // The things go in before the rows of the other tables that refer to them by id.
    auto things = Run(tx_, kInsertThings,
                      {db::Param::Text(IntArray(*ids)), db::Param::Text(TextArray(titles)),
                       db::Param::Text(TextArray(descriptions))});
    if (!things) return things.error();
    auto links = Run(tx_, kInsertPlaceThings, {db::Param::Text(IntArray(*ids)), db::Param::Text(IntArray(place_of))});
    if (!links) return links.error();
    // Tags, reminders and details are optional, so a batch without any of them saves the
    // statement.
    if (!tag_thing.empty()) {
      auto tagged = Run(tx_, kInsertThingTags, {db::Param::Text(IntArray(tag_thing)), db::Param::Text(IntArray(tag_tag))});
      if (!tagged) return tagged.error();
    }
    if (!reminder_thing.empty()) {
      auto reminders = Run(tx_, kInsertReminders,
                           {db::Param::Text(IntArray(reminder_thing)), db::Param::Text(NullableTextArray(reminder_local)),
                            db::Param::Text(NullableTextArray(reminder_zone))});
      if (!reminders) return reminders.error();
    }
    if (!details.thing.empty()) {
      auto stored = Run(tx_, kInsertDetails, details.Params());
      if (!stored) return stored.error();
    }
    return std::nullopt;
  }

  // Each line is turned into JSON straight away and kept as text, so a file with very many refused
  // lines costs no object per line. The callback may be empty; when set, it hears each line as its
  // batch is handled, before the import as a whole has succeeded.
  static void ListLines(const std::vector<Refusal>& lines, TextBlocks& list,
                        const std::function<void(const Refusal&)>& tell) {
    for (const Refusal& r : lines) {
      json::Writer w(48 + r.reason.size());
      w.BeginObject().Key("line").Int(r.line).Key("reason").String(r.reason).EndObject();
      list.Add(w.str());
      if (tell) tell(r);
    }
  }

  void ListThing(int64_t id, const ThingItem& thing) {
    json::Writer w(96 + thing.title.size());
    w.BeginObject().Key("id");
    // The entry is serialised here and copied verbatim into the answer, so the null id of a dry
    // run has to be decided now.
    if (options_.dry_run) w.Null();
    else w.Int(id);
    w.Key("line").Int(thing.line).Key("title").String(thing.title).Key("place").String(JoinPath(thing.place)).EndObject();
    report_.things.Add(w.str());
  }

  // The largest possible value makes the condition t.id < $3 hold for every older thing until the
  // import has made its first.
  static constexpr int64_t kNoThingYet = std::numeric_limits<int64_t>::max();

  db::Transaction& tx_;
  ApplyOptions options_;
  Report report_;
  Resolver places_;
  // How many of the resolver's fresh places, counted from the front, have their rows already.
  size_t inserted_places_ = 0;
  // Both the household's tags and those made by this import, by exact title.
  std::unordered_map<std::string, int64_t> tag_ids_;
  std::unordered_map<std::string, std::pair<int64_t, bool>> made_tags_;  // id, style still the default
  int64_t first_thing_id_ = kNoThingYet;
  std::vector<Refusal> recorded_;  // the batch's lines refused as already recorded
};

// The import's batch: large enough that a statement carries many rows, small enough that a
// batch's items and array texts stay a few megabytes.
constexpr size_t kBatchEntries = 5000;

}  // namespace

// For input that is already parsed as a whole, taken as one batch. A dry run executes the same
// statements as a real one, and nothing here commits or rolls back: that is left to the owner of
// the transaction.
Result<Report> Apply(db::Transaction& tx, const Parsed& parsed, ApplyOptions options) {
  Session session(tx, parsed.format, options);
  if (auto error = session.Begin()) return std::unexpected(*error);
  if (auto error = session.Take(parsed)) return std::unexpected(*error);
  return session.Finish();
}

// Parses and writes in turns, so only one batch of items is held at a time. A parse error in a
// later batch comes after earlier batches were written to `tx`, so the caller must roll back on
// any error for the import to be all or nothing.
Result<Report> Import(db::Transaction& tx, std::string_view text, Kind kind, std::string_view zone,
                      ApplyOptions options) {
  Session session(tx, "", options);
  if (auto error = session.Begin()) return std::unexpected(*error);
  auto error = ParseInBatches(text, kind, zone, kBatchEntries,
                              [&session](Parsed& batch) -> MaybeError { return session.Take(batch); });
  if (error) return std::unexpected(*error);
  return session.Finish();
}

// The blocks own raw mappings, so the source must end up empty: if it kept them, both objects
// would unmap the same memory.
TextBlocks::TextBlocks(TextBlocks&& other) noexcept
    : blocks_(std::move(other.blocks_)), bytes_(std::exchange(other.bytes_, 0)), count_(std::exchange(other.count_, 0)) {
  other.blocks_.clear();
}

TextBlocks& TextBlocks::operator=(TextBlocks&& other) noexcept {
  // Without this test, assigning a list to itself would unmap its own blocks before taking them
  // over.
  if (this != &other) {
    Clear();
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    bytes_ = std::exchange(other.bytes_, 0);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

TextBlocks::~TextBlocks() { Clear(); }

void TextBlocks::Free(Block& block) {
  if (block.data != nullptr) munmap(block.data, block.capacity);
  // Resetting the block makes a second Free on it do nothing, which TakeEachBlock relies on when
  // it ends with Clear.
  block = Block{};
}

void TextBlocks::Clear() {
  for (Block& block : blocks_) Free(block);
  blocks_.clear();
  bytes_ = 0;
  count_ = 0;
}

// Appends one JSON value to the list. Entries are joined by commas inside a block, but the first
// one of a block gets none, so each block is a complete run of values by itself. Filled blocks are
// never moved or copied as the list grows, unlike one large string.
void TextBlocks::Add(std::string_view entry) {
  constexpr size_t kBlock = size_t{1} << 20;
  // The extra 1 is the comma. An entry that does not fit is never split; it opens a new block and
  // the space left in the old one stays unused.
  const bool fits = !blocks_.empty() && blocks_.back().size + 1 + entry.size() <= blocks_.back().capacity;
  if (!fits) {
    // Rounded up to whole mebibytes: a 200-byte entry maps 1,048,576 bytes, one of 1,500,000 bytes
    // maps 2,097,152.
    const size_t capacity = (std::max(kBlock, entry.size()) + kBlock - 1) / kBlock * kBlock;
    void* data = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    blocks_.push_back(Block{static_cast<char*>(data), 0, capacity});
  } else {
    blocks_.back().data[blocks_.back().size++] = ',';
    ++bytes_;
  }
  Block& block = blocks_.back();
  std::memcpy(block.data + block.size, entry.data(), entry.size());
  block.size += entry.size();
  bytes_ += entry.size();
  ++count_;
}

void TextBlocks::ForEachBlock(const std::function<void(std::string_view)>& use) const {
  for (const Block& block : blocks_) use(std::string_view(block.data, block.size));
}

// Each block is unmapped as soon as it has been used, so the list shrinks while the text built
// from it grows. The list is empty afterwards, with its counts at 0.
void TextBlocks::TakeEachBlock(const std::function<void(std::string_view)>& use) {
  for (Block& block : blocks_) {
    use(std::string_view(block.data, block.size));
    Free(block);
  }
  Clear();
}

namespace {

// The answer with the thing list written by `things`; sized once, so that it never moves while
// the list is copied in.
// `each_block(list, use)` hands `use` each block of one of the report's lists.
template <typename ReportType, typename EachBlock>
std::string Answer(ReportType& report, EachBlock each_block) {
  // Must be worked out before any list is handed over, since taking a list resets its byte count.
  // The fixed amounts leave room for keys, ids and punctuation.
  size_t size = 512 + report.things.bytes() + report.refused.bytes() + report.not_taken.bytes() + report.tags.size() * 48;
  for (const auto& p : report.places) size += 48 + p.path.size();
  for (const auto& t : report.tags) size += t.title.size();
  json::Writer w(size);
  w.BeginObject();
  w.Key("format").String(report.format);
  w.Key("dry_run").Bool(report.dry_run);
  w.Key("lines").Int(report.entries);
  w.Key("created").BeginObject();
  w.Key("places").Int(static_cast<int64_t>(report.places.size()));
  // Counted apart from the list of things, which stays empty when the options do not ask for it.
  w.Key("things").Int(static_cast<int64_t>(report.things_made));
  w.Key("tags").Int(static_cast<int64_t>(report.tags.size()));
  w.EndObject();
  // Also has to be read before the lists are written below: TakeEachBlock sets the count back to
  // 0.
  w.Key("refused_count").Int(static_cast<int64_t>(report.refused.count()));
  // Identifiers of a dry run name rows that were never kept.
  auto id = [&](int64_t value) -> json::Writer& { return report.dry_run ? w.Null() : w.Int(value); };
  w.Key("places").BeginArray();
  for (const auto& p : report.places) {
    w.BeginObject().Key("id");
    id(p.id).Key("path").String(p.path).EndObject();
  }
  w.EndArray();
  w.Key("things").BeginArray();
  // The blocks already hold finished JSON, so they go in as they are, without being escaped again.
  auto raw = [&w](std::string_view block) { w.Raw(block); };
  each_block(report.things, raw);
  w.EndArray();
  w.Key("tags").BeginArray();
  for (const auto& t : report.tags) {
    w.BeginObject().Key("id");
    id(t.id).Key("title").String(t.title).EndObject();
  }
  w.EndArray();
  for (auto [key, list] : {std::pair{"refused", &report.refused}, std::pair{"not_taken", &report.not_taken}}) {
    w.Key(key).BeginArray();
    each_block(*list, raw);
    w.EndArray();
  }
  w.EndObject();
  return w.Take();
}

}  // namespace

// Leaves the report untouched, so it can be written again; the lists and the answer are in memory
// together.
std::string ToJson(const Report& report) {
  return Answer(report, [](const TextBlocks& list, const auto& use) { list.ForEachBlock(use); });
}

// Uses the lists up as it writes, which keeps the peak memory of a large import lower. The
// report's three lists are empty afterwards.
std::string ToJson(Report&& report) {
  return Answer(report, [](TextBlocks& list, const auto& use) { list.TakeEachBlock(use); });
}

}  // namespace nookery::services::importer
