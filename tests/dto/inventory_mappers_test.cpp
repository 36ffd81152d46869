// Response mapping of the inventory records: JSON shape (null versus []), title order, the
// place tree over orphans and cycles, tags joined to things, and RFC 3339 reminder dates.

#include <gtest/gtest.h>

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "internal/core/rfc3339.hpp"
#include "internal/dto/date_text.hpp"
#include "internal/dto/image.hpp"
#include "internal/dto/place.hpp"
#include "internal/dto/reminder.hpp"
#include "internal/dto/tag.hpp"
#include "internal/dto/thing.hpp"
#include "internal/middleware/timezone/timezone.hpp"

namespace nookery::dto {
namespace {

using namespace std::chrono_literals;

// Takes its arguments as UTC and gives an instant without a named zone, which prints as UTC. Tests
// that need another wall clock call In() on the result.
Instant At(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return Instant(std::chrono::time_point_cast<std::chrono::microseconds>(
      date::sys_days(date::year(y) / m / d) + std::chrono::hours(hh) + std::chrono::minutes(mm) +
      std::chrono::seconds(ss)));
}

// kD and several expected bodies below spell this moment out as text, so they have to change
// together with it.
const Instant kStamp = At(2023, 3, 7, 15, 5, 9);

// Without a parent the place is a root. An explicit 0 is a parent id like any other and is not
// taken for a missing one.
models::Place P(int64_t id, std::string title, std::optional<int64_t> parent = std::nullopt) {
  return {.id = id, .title = std::move(title), .parent_id = parent, .created_at = kStamp, .updated_at = kStamp};
}

models::Thing T(int64_t id, std::string title) {
  return {.id = id, .place_id = 1, .title = std::move(title), .description = "", .created_at = kStamp, .updated_at = kStamp};
}

// The id of the result is the tag's; thing_id is what joins it to a thing. One tag on two things
// would be two such values.
models::ThingTag TT(int64_t thing, int64_t tag, std::string title) {
  models::ThingTag t;
  t.id = tag;
  t.title = std::move(title);
  t.style = "s";
  t.created_at = kStamp;
  t.updated_at = kStamp;
  t.thing_id = thing;
  return t;
}

std::string TreeJson(const std::vector<models::Place>& places) {
  return dto::ToJson(dto::PlaceTreeResponse{ConvertToPlaceTreeResponseDTO(places)});
}

// The two date members as a mapped record writes them for kStamp, without braces, so that they can
// be set into larger expected bodies.
constexpr const char* kD = R"("created_at":"2023-03-07 15:05:09","updated_at":"2023-03-07 15:05:09")";

// The parent is given as JSON text, "null" or "7", and the title is put in unescaped, so it suits
// only titles that need no escaping.
std::string PlaceJson(int64_t id, const std::string& parent, const std::string& title) {
  return R"({"id":)" + std::to_string(id) + R"(,"parent_id":)" + parent + R"(,"title":")" + title + R"(",)" + kD + "}";
}

TEST(PlaceMapping, ParentIsNullOrNumberAndDatesFollowTheZone) {
  EXPECT_EQ(dto::ToJson(ConvertToPlaceResponseDTO(P(1, "Flat"))), PlaceJson(1, "null", "Flat"));
  EXPECT_EQ(dto::ToJson(ConvertToPlaceResponseDTO(P(2, "Room", 7))), PlaceJson(2, "7", "Room"));
  EXPECT_EQ(dto::ToJson(ConvertToPlaceResponseDTO(P(3, "Zero", 0))), PlaceJson(3, "0", "Zero"));

  // Same instant, read three hours east of UTC and in New York (summer and winter offsets).
  models::Place p = P(4, "x");
  // The two dates get different zones, so each must be printed by its own: 09:30 UTC plus three
  // hours is 12:30, and 12:00 UTC in July minus four hours is 08:00.
  p.created_at = At(2023, 3, 7, 9, 30, 0).In(middleware::timezone::LookupZone("Europe/Moscow"));
  p.updated_at = At(2023, 7, 1, 12, 0, 0).In(middleware::timezone::LookupZone("America/New_York"));
  auto r = ConvertToPlaceResponseDTO(p);
  EXPECT_EQ(r.created_at, "2023-03-07 12:30:00");
  EXPECT_EQ(r.updated_at, "2023-07-01 08:00:00");
}

TEST(PlaceMapping, FlatListSortsBytewiseAndEmptyIsAnArray) {
  // Byte order puts digits before capitals, capitals before small letters and Cyrillic last: 0x31,
  // 0x42, 0x61, 0x62, then 0xD0. A sort by locale or without regard to case would order "a", "b"
  // and "B" otherwise.
  auto list = ConvertToPlacesResponseDTO({P(1, "b"), P(2, "B"), P(3, "a"), P(4, "Я"), P(5, "1")});
  std::vector<std::string> titles;
  for (const auto& p : list) titles.push_back(p.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"1", "B", "a", "b", "Я"}));
  // An empty flat list is written as [], while an empty tree is written as null; ShapesOfTheTree
  // holds the other half.
  EXPECT_EQ(dto::ToJson(dto::PlacesResponse{ConvertToPlacesResponseDTO({})}), R"({"places":[]})");
}

// Titles that agree in their first eight bytes, differ only after them or in bytes above 0x7f,
// or end inside another: the lists and the tree's roots come out in std::string's order.
TEST(PlaceMapping, LongTitlesSortBytewise) {
  // "Shelf 12" is exactly eight bytes long, with a seven-byte and a nine-byte neighbour, so titles
  // part just before, at and just after that boundary. The run of 0x7f sits next to the bytes that
  // would turn negative in a signed comparison.
  const std::string prefixes[] = {"", "Shelf 12", "Shelf 1", "Shelf 12 ", "Я", "\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f"};
  // The zero byte needs the count constructor: from a literal, std::string would stop at it and
  // give an empty piece.
  const std::string pieces[] = {"a", "B", " ", "\xD0\xAF", "\x80", "\xFF", "1", std::string(1, '\0')};
  // The fixed seed makes each run sort the same titles, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<models::Place> places;
  for (int i = 0; i < 400; ++i) {
    std::string title = prefixes[rng() % std::size(prefixes)];
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) title += pieces[rng() % std::size(pieces)];
    places.push_back(P(i + 1, title));
  }
  std::vector<std::string> want;
  for (const auto& p : places) want.push_back(p.title);
  std::sort(want.begin(), want.end());

  std::vector<std::string> list, roots;
  for (const auto& p : ConvertToPlacesResponseDTO(places)) list.push_back(p.title);
  // No place here has a parent, so each one is a root and the roots must give the whole sorted
  // list. Only titles are compared, so the order among equal titles does not matter.
  for (const auto& node : ConvertToPlaceTreeResponseDTO(places)) roots.push_back(node.place.title);
  EXPECT_EQ(list, want);
  EXPECT_EQ(roots, want);
}

// Date texts made by the mapping skip the escape scan; one given as any text is still escaped.
TEST(PlaceMapping, OnlyMadeDateTextsSkipEscaping) {
  const PlaceResponse mapped = ConvertToPlaceResponseDTO(P(1, "a"));
  EXPECT_EQ(ToJson(mapped), PlaceJson(1, "null", "a"));
  // This response is filled in by hand with characters that need escaping in JSON or HTML. If made
  // texts and given texts were not told apart, the quote would end the string early and break the
  // body.
  const PlaceResponse given{.id = 1, .title = "a", .created_at = DateText("<b>&"), .updated_at = DateText("\"")};
  EXPECT_EQ(ToJson(given),
            R"({"id":1,"parent_id":null,"title":"a","created_at":"\u003cb\u003e\u0026","updated_at":"\""})");
}

// A list the caller gives up hands its titles over: the bodies are those of a list it keeps, over
// a shuffled tree with orphans, a cycle and titles that sort apart only after their first word.
TEST(PlaceMapping, GivenUpListsGiveTheSameBodies) {
  std::mt19937 rng(11);
  std::vector<models::Place> places;
  for (int i = 1; i <= 300; ++i) {
    std::optional<int64_t> parent;
    // The parent is drawn from 1 to i - 1, for i = 6 from 1 to 5, so these links lead to smaller
    // ids and cannot form a cycle. The first five places stay roots.
    if (i > 5) parent = static_cast<int64_t>(rng() % static_cast<unsigned>(i - 1)) + 1;
    if (i % 50 == 0) parent = 1000 + i;  // names no place
    // Only 40 different endings for 300 places make many titles equal, so both ways of calling
    // must also agree on the order of ties.
    places.push_back(P(i, "Shelf 12 " + std::to_string(rng() % 40), parent));
  }
  places.push_back(P(301, "cycle a", 302));
  places.push_back(P(302, "cycle b", 301));
  std::shuffle(places.begin(), places.end(), rng);
  // The expected bodies come from calls that are given the list as an lvalue, which leaves places
  // whole for the copies made below.
  const std::string list = ToJson(PlacesResponse{ConvertToPlacesResponseDTO(places)});
  const std::string tree = ToJson(PlaceTreeResponse{ConvertToPlaceTreeResponseDTO(places)});
  std::vector<models::Place> given_up = places;
  EXPECT_EQ(ToJson(PlacesResponse{ConvertToPlacesResponseDTO(std::move(given_up))}), list);
  // The list is filled again because its titles may have been moved out by the call before.
  given_up = places;
  EXPECT_EQ(ToJson(PlaceTreeResponse{ConvertToPlaceTreeResponseDTO(std::move(given_up))}), tree);
}

TEST(PlaceTree, ShapesOfTheTree) {
  struct Case {
    const char* name;
    std::vector<models::Place> places;
    std::string json;
  };
  const std::string a = PlaceJson(1, "null", "A");
  const std::string b = PlaceJson(2, "1", "B");
  // An empty table and one with nothing but orphans both end as null. In the fourth case B comes
  // before its parent A, so links cannot depend on input order, and D is dropped although its
  // parent C exists, because C itself hangs from a missing place. Places in a cycle are likewise
  // reached from no root.
  const Case cases[] = {
      {"empty table", {}, R"({"places":null})"},
      {"only orphans", {P(1, "A", 5)}, R"({"places":null})"},
      {"leaf has null nested", {P(1, "A")}, R"({"places":[{"place":)" + a + R"(,"nested":null}]})"},
      {"orphan and its child left out",
       {P(3, "C", 99), P(2, "B", 1), P(4, "D", 3), P(1, "A")},
       R"({"places":[{"place":)" + a + R"(,"nested":[{"place":)" + b + R"(,"nested":null}]}]})"},
      {"self parent and two-cycle left out",
       {P(1, "A"), P(5, "E", 5), P(6, "F", 7), P(7, "G", 6), P(2, "B", 1)},
       R"({"places":[{"place":)" + a + R"(,"nested":[{"place":)" + b + R"(,"nested":null}]}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(TreeJson(c.places), c.json) << c.name;
}

TEST(PlaceTree, EveryLevelIsSortedByTitle) {
  // Roots 1 to 3, three children under place 2 and two more under its child 11, each group given
  // out of order. "Z" comes before "m" and "z", so the nested levels must use the same byte order
  // as the roots.
  auto roots = ConvertToPlaceTreeResponseDTO(
      {P(1, "b"), P(2, "B"), P(3, "a"), P(10, "z", 2), P(11, "Z", 2), P(12, "m", 2), P(20, "y", 11), P(21, "x", 11)});
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0].place.title, "B");
  EXPECT_EQ(roots[1].place.title, "a");
  EXPECT_EQ(roots[2].place.title, "b");
  ASSERT_EQ(roots[0].nested.size(), 3u);
  EXPECT_EQ(roots[0].nested[0].place.title, "Z");
  EXPECT_EQ(roots[0].nested[1].place.title, "m");
  EXPECT_EQ(roots[0].nested[2].place.title, "z");
  ASSERT_EQ(roots[0].nested[0].nested.size(), 2u);
  EXPECT_EQ(roots[0].nested[0].nested[0].place.title, "x");
  EXPECT_TRUE(roots[1].nested.empty());
}

// A chain far deeper than a thread's stack could take by recursion is built, written and freed.
TEST(PlaceTree, VeryDeepChainNeedsNoRecursion) {
  constexpr int kDepth = 200000;
  std::vector<models::Place> places;
  places.reserve(kDepth);
  places.push_back(P(1, "root"));
  // Each place names the one before it as its parent, which gives a single line of 200000 nodes
  // with one node on each level.
  for (int i = 2; i <= kDepth; ++i) places.push_back(P(i, "n", i - 1));
  {
    auto roots = ConvertToPlaceTreeResponseDTO(places);
    ASSERT_EQ(roots.size(), 1u);
    const dto::PlaceTree* node = &roots[0];
    int depth = 1;
    // Steps down the first child in a loop; counting by recursion would exhaust the stack in the
    // test itself.
    while (!node->nested.empty()) {
      node = &node->nested[0];
      ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    // The forest is moved into a temporary that ends with this statement, so the tree is freed
    // here too. The node pointer must not be used after this line.
    const std::string json = dto::ToJson(dto::PlaceTreeResponse{std::move(roots)});
    // The last leaf, then one "]}" per enclosing node and the wrapper's own "]}".
    const std::string tail = "\"nested\":null}";
    std::string closing;
    // 199999 enclosing nodes and the wrapper make kDepth closings in all.
    for (int i = 0; i < kDepth; ++i) closing += "]}";
    EXPECT_TRUE(json.ends_with(tail + closing));
    std::size_t nulls = 0;
    // pos moves one past each hit so that the search goes on. Only the deepest node has no
    // children, so exactly one null is expected.
    for (std::size_t pos = 0; (pos = json.find("\"nested\":null", pos)) != std::string::npos; ++pos) ++nulls;
    EXPECT_EQ(nulls, 1u);
  }
}

// Every node of a tree sits in the forest's one array (one allocation however many nodes), and a
// copy points into its own array, so it outlives the original and writes the same JSON.
TEST(PlaceTree, AllNodesLiveInOneArray) {
  std::vector<models::Place> places = {P(1, "a"), P(2, "b"), P(9, "orphan", 99)};
  // Places 10 to 19 hang from 1 when even and from 2 when odd; the later ones hang from the place
  // ten below. 59 thus leads over 49, 39, 29 and 19 to 2, which makes a tree six levels deep.
  for (int i = 10; i < 60; ++i) places.push_back(P(i, "n" + std::to_string(i), i < 20 ? 1 + i % 2 : i - 10));
  // Declared outside the block so that the copy is still there when the original forest has been
  // destroyed.
  std::optional<PlaceForest> copy;
  std::string json;
  {
    PlaceForest forest = ConvertToPlaceTreeResponseDTO(places);
    const std::span<const PlaceTree> nodes = forest.nodes();
    std::size_t reached = 0;
    // The walk keeps its own list of nodes to visit and follows only the nested links, so reached
    // counts what can be found from the roots. Comparing it with the array's size shows that no
    // slot is left over for the orphan.
    std::vector<const PlaceTree*> pending;
    for (const PlaceTree& root : forest) pending.push_back(&root);
    while (!pending.empty()) {
      const PlaceTree* node = pending.back();
      pending.pop_back();
      ++reached;
      EXPECT_TRUE(node >= nodes.data() && node < nodes.data() + nodes.size()) << node->place.id;
      for (const PlaceTree& child : node->nested) pending.push_back(&child);
    }
    EXPECT_EQ(reached, places.size() - 1);  // all but the orphan
    EXPECT_EQ(nodes.size(), reached);
    // The forest is passed as an lvalue and stays whole, so it can still be copied on the next
    // line.
    json = ToJson(PlaceTreeResponse{forest});
    copy = forest;
  }
  EXPECT_EQ(copy->nodes().size(), places.size() - 1);
  // The roots fill the front of the array, and the first root's children follow directly. With two
  // roots, its first child is therefore at index 2 of the copy's own array.
  EXPECT_EQ(&(*copy)[0].nested[0], &copy->nodes()[copy->size()]);
  EXPECT_EQ(ToJson(PlaceTreeResponse{*std::move(copy)}), json);
}

TEST(ThingMapping, TagsJoinedPerThingSortedAndNullWhenNone) {
  // The tag of thing 77 matches no thing in the list and must vanish. The tags arrive mixed
  // between things and unsorted, while the things must keep their order 5, 3, 9.
  auto ext = ConvertToThingsExtResponseDTO({T(5, "second"), T(3, "first"), T(9, "bare")},
                                           {TT(3, 1, "zip"), TT(5, 2, "x"), TT(3, 4, "Box"), TT(77, 6, "stray")});
  ASSERT_EQ(ext.size(), 3u);
  EXPECT_EQ(ext[0].thing.id, 5);  // input order kept
  EXPECT_EQ(ext[1].thing.id, 3);
  ASSERT_EQ(ext[1].tags.size(), 2u);
  EXPECT_EQ(ext[1].tags[0].title, "Box");
  EXPECT_EQ(ext[1].tags[1].title, "zip");
  EXPECT_TRUE(ext[2].tags.empty());

  // Left without its closing brace, because "tags" is written into the same object as the thing's
  // own members.
  const std::string thing = R"({"id":9,"place_id":1,"title":"bare","description":"",)" + std::string(kD);
  EXPECT_EQ(dto::ToJson(dto::ThingsExtResponse{{ext[2]}}),
            R"({"things":[)" + thing + R"(,"tags":null}]})");
  EXPECT_EQ(dto::ToJson(ConvertThingTagToTagResponseDTO(TT(3, 4, "Box"))),
            R"({"id":4,"title":"Box","style":"s",)" + std::string(kD) + "}");
  // A list without things is [], unlike the tags of a thing without any, which are null.
  EXPECT_EQ(dto::ToJson(dto::ThingsExtResponse{}), R"({"things":[]})");
  EXPECT_EQ(dto::ToJson(dto::ThingsResponse{ConvertToThingsResponseDTO({})}), R"({"things":[]})");
}

TEST(OtherMapping, ImagesRemindersAndEscaping) {
  // An image belongs to a thing or to a place here, and the id that is not set must still be
  // written, as null.
  models::Image thing_image{.id = 1, .thing_id = 4, .place_id = std::nullopt, .image = "/files/a.jpg", .created_at = kStamp};
  models::Image place_image{.id = 2, .thing_id = std::nullopt, .place_id = 8, .image = "/files/b.jpg", .created_at = kStamp};
  EXPECT_EQ(dto::ToJson(dto::ImagesResponse{ConvertToImagesResponseDTO({thing_image, place_image})}),
            R"({"images":[{"id":1,"image":"/files/a.jpg","place_id":null,"thing_id":4,"created_at":"2023-03-07 15:05:09"},)"
            R"({"id":2,"image":"/files/b.jpg","place_id":8,"thing_id":null,"created_at":"2023-03-07 15:05:09"}]})");

  models::ThingNotification n{.thing_id = 12, .notification_date = kStamp, .created_at = kStamp, .updated_at = kStamp};
  EXPECT_EQ(dto::ToJson(ConvertToThingNotificationResponseDTO(n)),
            R"({"id":12,"notification_date":"2023-03-07 15:05:09",)" + std::string(kD) + "}");
  models::ExtThingNotification e{.thing_id = 1, .place_id = 2, .thing_title = "<a&b>", .place_title = "p",
                                 .notification_date = kStamp, .created_at = kStamp, .updated_at = kStamp};
  EXPECT_EQ(dto::ToJson(dto::ThingNotificationsExtResponse{ConvertToThingNotificationsExtResponseDTO({e})}),
            R"({"notifications":[{"thing_id":1,"place_id":2,"thing_title":"\u003ca\u0026b\u003e","place_title":"p",)"
            R"("notification_date":"2023-03-07 15:05:09",)" + std::string(kD) + "}]}");
}

TEST(ReminderDates, AcceptedFormsKeepTheirOffset) {
  struct Case {
    const char* text;
    Instant utc;
    std::chrono::seconds offset;
  };
  // The UTC time is the written time minus the offset: 10:00 at +03:00 is 07:00, and 10:00 at
  // -05:30 is 15:30.
  const Case cases[] = {
      {"2023-05-01T10:00:00+03:00", At(2023, 5, 1, 7, 0, 0), 3h},
      {"2023-05-01T10:00:00Z", At(2023, 5, 1, 10, 0, 0), 0s},
      {"2023-05-01T10:00:00-05:30", At(2023, 5, 1, 15, 30, 0), -(5h + 30min)},
      {"2024-02-29T23:59:59.123456789+00:00", At(2024, 2, 29, 23, 59, 59), 0s},
  };
  for (const auto& c : cases) {
    auto r = ParseRFC3339(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
    // Both sides are cut to whole seconds because the last case has a fraction that its expected
    // instant leaves out. The fraction is checked by itself further down.
    EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(r->utc()), std::chrono::floor<std::chrono::seconds>(c.utc.utc()))
        << c.text;
    EXPECT_EQ(r->Offset(), c.offset) << c.text;
  }
  auto frac = ParseRFC3339("2024-02-29T23:59:59.5Z");
  ASSERT_TRUE(frac);
  EXPECT_EQ(frac->utc() - At(2024, 2, 29, 23, 59, 59).utc(), 500ms);

  // The printed form is the wall clock of the written offset.
  auto add = ConvertToAddThingNotificationRequestModel({.thing_id = 3, .notification_date = "2023-05-01T10:00:00+03:00"});
  ASSERT_TRUE(add);
  EXPECT_EQ(add->thing_id, 3);
  // Shows 10:00 and not 07:00: the offset must survive the conversion into the model, not only the
  // moment in UTC.
  EXPECT_EQ(dto::FormatDateText(add->notification_date), "2023-05-01 10:00:00");
  // The thing's id comes from the first argument, since the request holds only the date.
  auto upd = ConvertToUpdateThingNotificationRequestModel(8, {.notification_date = "2023-05-01T10:00:00Z"});
  ASSERT_TRUE(upd);
  EXPECT_EQ(upd->thing_id, 8);
}

TEST(ReminderDates, RefusedFormsCarryTheParserText) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Errors of form quote the layout and the rest of the input from where parsing stopped:
  // "2023-5-01" fails at "5-01T10:00:00Z" because the month needs two digits. Values of the right
  // form but out of range, such as 29 February 2023, get a shorter message without the layout.
  const Case cases[] = {
      {"2023-05-01 10:00:00",
       R"(parsing time "2023-05-01 10:00:00" as "2006-01-02T15:04:05Z07:00": cannot parse " 10:00:00" as "T")"},
      {"2023-05-01T10:00:00",
       R"(parsing time "2023-05-01T10:00:00" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"", R"(parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")"},
      {"2023-5-01T10:00:00Z", R"(parsing time "2023-5-01T10:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "5-01T10:00:00Z" as "01")"},
      {"2023-05-01T10:00:00Zjunk",
       R"(parsing time "2023-05-01T10:00:00Zjunk" as "2006-01-02T15:04:05Z07:00": extra text: "junk")"},
      {"2023-13-01T10:00:00Z", R"(parsing time "2023-13-01T10:00:00Z": month out of range)"},
      {"2023-02-29T10:00:00Z", R"(parsing time "2023-02-29T10:00:00Z": day out of range)"},
      {"2023-02-01T24:00:00Z", R"(parsing time "2023-02-01T24:00:00Z": hour out of range)"},
      {"2023-02-01T10:00:00+0300", R"(parsing time "2023-02-01T10:00:00+0300" as "2006-01-02T15:04:05Z07:00": cannot parse "+0300" as "Z07:00")"},
  };
  for (const auto& c : cases) {
    auto r = ParseRFC3339(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // The converters must pass the parser's refusal on and not hand out a model with a default date.
  EXPECT_FALSE(ConvertToAddThingNotificationRequestModel({.thing_id = 1, .notification_date = "2023-05-01 10:00:00"}));
  EXPECT_FALSE(ConvertToUpdateThingNotificationRequestModel(1, {.notification_date = "tomorrow"}));
}

// The dates of a list are printed through per-thread caches of the zone's offset and of the last
// day's text: interleaving zones, instants on both sides of their transitions and days that change
// from one date to the next must print what an uncached lookup of the offset gives, and every year
// keeps printf's %04d form.
TEST(DateText, MatchesTheUncachedWallClockAcrossZonesAndTransitions) {
  // The null entry stands for a fixed offset drawn anew for each instant. Lord Howe shifts by only
  // half an hour in summer and Kathmandu is at +05:45, so offsets that are not whole hours are
  // covered.
  const date::time_zone* zones[] = {nullptr, middleware::timezone::LookupZone("UTC"), middleware::timezone::LookupZone("Europe/Berlin"),
                                    middleware::timezone::LookupZone("America/New_York"), middleware::timezone::LookupZone("Australia/Lord_Howe"),
                                    middleware::timezone::LookupZone("Asia/Kathmandu")};
  // Works the text out from utc() and Offset() alone. The day is found by rounding down, so the
  // seconds stay within 0 to 86399 before 1970 as well: one second before it gives the day before
  // and 86399, which is 23:59:59.
  const auto reference = [](const Instant& i) {
    const auto wall = std::chrono::floor<std::chrono::seconds>(i.utc()) + i.Offset();
    const auto day = std::chrono::floor<date::days>(wall);
    const date::year_month_day ymd{day};
    const long secs = (wall - day).count();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600, secs / 60 % 60,
                  secs % 60);
    return std::string(buf);
  };
  // Around the spring and autumn changes of 2023 (hours apart), then anywhere from year -9 to 12000.
  const SysMicros spring = At(2023, 3, 26, 0, 0, 0).utc(), autumn = At(2023, 10, 29, 0, 0, 0).utc();
  std::mt19937_64 rng(7);
  std::vector<SysMicros> times;
  for (int k = 0; k < 2000; ++k) {
    // Odd and even steps alternate between spring and autumn, so neighbouring instants lie months
    // apart and the cached values have to change. Each lies within four days of its base, and
    // Berlin changes its clocks at 01:00 UTC on both of these days.
    const auto base = k % 2 ? spring : autumn;
    times.push_back(base + std::chrono::minutes(static_cast<int64_t>(rng() % (4 * 24 * 60))));
  }
  const auto lo = std::chrono::floor<std::chrono::seconds>(At(-9, 1, 1, 0, 0, 0).utc()).time_since_epoch().count();
  const auto hi = std::chrono::floor<std::chrono::seconds>(At(12000, 1, 1, 0, 0, 0).utc()).time_since_epoch().count();
  for (int k = 0; k < 2000; ++k) {
    const int64_t s = lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo));
    // The random microseconds must not show in the text, also for negative times, where dropping
    // them means rounding down.
    times.push_back(SysMicros(std::chrono::seconds(s)) + std::chrono::microseconds(rng() % 1000000));
  }
  for (std::size_t k = 0; k < times.size(); ++k) {
    const date::time_zone* zone = zones[rng() % std::size(zones)];
    // The remainder 0 to 1680 minus 840 gives offsets from -14 to +14 hours in whole minutes.
    const Instant instant = zone != nullptr ? Instant(times[k]).In(zone)
                                            : Instant::WithFixedOffset(times[k], std::chrono::minutes(
                                                  static_cast<int>(rng() % 1681) - 840));
    const std::string want = reference(instant);
    // The zone is drawn afresh for each instant, so calls with different zones mix on one thread
    // and share its caches. The message names the zone and the raw count, enough to rebuild a
    // failing case.
    ASSERT_EQ(dto::FormatDateText(instant), want) << (zone ? zone->name() : "fixed offset") << " at "
                                                      << times[k].time_since_epoch().count();
    models::Place place = P(1, "x");
    place.updated_at = instant;
    // The same instant goes through a mapped record too, next to created_at in plain UTC, so that
    // path also has to switch between zones.
    ASSERT_EQ(ConvertToPlaceResponseDTO(place).updated_at, want);
  }
}

}  // namespace
}  // namespace nookery::dto
