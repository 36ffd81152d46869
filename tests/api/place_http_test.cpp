// Place endpoints over HTTP against the real service and database: answers, the place table, and
// the dates as the Timezone header moves them.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/harness/service_harness.hpp"

namespace nookery {
namespace {

namespace bj = boost::json;
using testing::HttpReply;
using testing::ServiceHarness;

// Runs the place endpoints through a real service and checks the answers against the place table,
// which it reads and sometimes changes directly with SQL. The fixture first creates a user, and
// the token from that goes out with its requests through Send and Get. AddPlace builds the places
// a test starts from and hands back their ids, so trees are made from the top down. SQL is used
// where the API gives no way, such as backdating a row or storing a cycle. The later tests guard
// the tree itself: no move may put a place below itself, even when several moves run at once.
class PlaceApi : public ::testing::Test {
 protected:
  void SetUp() override { token_ = h_.CreateUser("keeper", "pw-" + std::to_string(::getpid())); }

  HttpReply Send(std::string_view method, std::string_view target, std::string_view body = {}) {
    return h_.Json(method, target, body, token_);
  }
  HttpReply Get(std::string_view target, const testing::HeaderList& headers = {}) {
    return h_.Get(target, token_, headers);
  }
  // Uses EXPECT because the fatal ASSERT macros work only in functions returning void. After a
  // failed creation the parse or the lookup of "id" throws, so no made-up id gets back to the
  // caller.
  int64_t AddPlace(const std::string& body) {
    auto r = Send("POST", "/api/v1/places", body);
    EXPECT_EQ(r.status, 200) << r.body;
    return bj::parse(r.body).at("id").as_int64();
  }
  // Returns the raw psql output, line end included: callers either trim it or compare with "6\n".
  std::string Count() { return h_.Psql("SELECT count(*) FROM place"); }

  // googletest builds a new fixture object for each test, so each has its own harness. The tests
  // count on this: they expect exact row counts in a table that starts empty.
  ServiceHarness h_;
  std::string token_;
};

// Removes line ends and spaces at the end only, as psql closes its output with a line end. Leading
// blanks stay, and an empty string comes back empty.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST_F(PlaceApi, CreateReadAndTheStoredRows) {
  auto r = Send("POST", "/api/v1/places", R"({"title":"Flat"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type").value_or(""), "application/json");
  auto flat = bj::parse(r.body).as_object();
  EXPECT_TRUE(flat.at("parent_id").is_null());
  EXPECT_EQ(flat.at("title").as_string(), "Flat");
  // 19 characters is the length of "2023-07-01 12:00:00": no fraction and no zone suffix.
  EXPECT_EQ(flat.at("created_at").as_string().size(), 19u);
  const int64_t flat_id = flat.at("id").as_int64();

  // The key is written "TITLE" on purpose: field names are matched without regard to case.
  const int64_t room_id = AddPlace(R"({"parent_id":)" + std::to_string(flat_id) + R"(,"TITLE":"Room <1>"})");
  // The table holds the plain characters "<1>"; the escaping checked next belongs to the JSON
  // answer alone.
  EXPECT_EQ(Trim(h_.Psql("SELECT parent_id, title FROM place WHERE id = " + std::to_string(room_id))),
            std::to_string(flat_id) + "|Room <1>");

  r = Get("/api/v1/places/" + std::to_string(room_id));
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"("parent_id":)" + std::to_string(flat_id) + R"(,"title":"Room \u003c1\u003e")"),
            std::string::npos)
      << r.body;
  // null parent_id is a root, like an absent one.
  const int64_t root2 = AddPlace(R"({"parent_id":null,"title":"Garage"})");
  EXPECT_EQ(Trim(h_.Psql("SELECT parent_id IS NULL FROM place WHERE id = " + std::to_string(root2))), "t");
}

TEST_F(PlaceApi, MissingIdsAndPathsThatAreNotIds) {
  struct Case {
    const char* target;
    int status;
    const char* body;
  };
  // -1 is a well-formed id that no place has, so the endpoint answers with its empty object. The
  // list of nested places does not check that the place exists, so an unknown id gives 200 and an
  // empty list.
  const Case cases[] = {
      {"/api/v1/places/424242", 404, "{}"},
      {"/api/v1/places/-1", 404, "{}"},
      {"/api/v1/places/99999999999999999999", 404, nullptr},  // does not fit: the route refuses it
      {"/api/v1/places/abc", 404, nullptr},
      {"/api/v1/places/424242/nested", 200, R"({"places":[]})"},
  };
  for (const auto& c : cases) {
    auto r = Get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target << " " << r.body;
    // A null body means that the text is not fixed for this case; comparing a string with a null
    // pointer would be undefined.
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
  }
}

TEST_F(PlaceApi, BadBodiesWriteNothing) {
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    std::string answer;
  };
  // An empty title counts as a missing one. The PUT goes to a place that does not exist, yet
  // answers 400 and not 404, so the body is validated before the row is looked for.
  const Case cases[] = {
      {"POST", "/api/v1/places", "{}", R"([{"field":"AddPlaceRequest.Title","tag":"required","value":""}])"},
      {"POST", "/api/v1/places", R"({"title":""})",
       R"([{"field":"AddPlaceRequest.Title","tag":"required","value":""}])"},
      {"POST", "/api/v1/places", "", R"({"error":"unexpected end of JSON input"})"},
      {"POST", "/api/v1/places", R"({"title":5})",
       R"({"error":"json: cannot unmarshal number into struct field AddPlaceRequest.title of type string"})"},
      {"PUT", "/api/v1/places/1", R"({"parent_id":2})",
       R"([{"field":"UpdatePlaceRequest.Title","tag":"required","value":""}])"},
  };
  for (const auto& c : cases) {
    auto r = Send(c.method, c.target, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    // Wrapped in a string because == between two char pointers would compare addresses, not text.
    if (std::string(c.body) == R"({"title":5})") {
      // The decoder's own wording; only its presence is fixed here.
      EXPECT_TRUE(bj::parse(r.body).as_object().contains("error")) << r.body;
    } else {
      EXPECT_EQ(r.body, c.answer) << c.body;
    }
  }
  // The JSON is valid and the token is sent, so the text/plain header is the only reason left for
  // the refusal.
  auto r = h_.Request("POST", "/api/v1/places", R"({"title":"x"})",
                      {{"Authorization", "Bearer " + token_}, {"Content-Type", "text/plain"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"error":"Unprocessable Entity"})");
  // One check for all the requests above, as the table was empty at the start.
  EXPECT_EQ(Trim(Count()), "0");
}

TEST_F(PlaceApi, UpdateWritesTitleAndParentAndKeepsCreation) {
  const int64_t a = AddPlace(R"({"title":"A"})");
  const int64_t b = AddPlace(R"({"title":"B","parent_id":)" + std::to_string(a) + "}");
  // Moved far into the past, so an update that set the creation time anew could not go unnoticed.
  h_.Psql("UPDATE place SET created_at = '2020-01-02 03:04:05+00' WHERE id = " + std::to_string(b));

  // The body names no parent, and B loses the one it had: an update replaces the parent as well as
  // the title and does not keep fields that were left out.
  auto r = Send("PUT", "/api/v1/places/" + std::to_string(b), R"({"title":"B2"})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = bj::parse(r.body).as_object();
  EXPECT_TRUE(body.at("parent_id").is_null());
  EXPECT_EQ(body.at("title").as_string(), "B2");
  EXPECT_EQ(body.at("created_at").as_string(), "2020-01-02 03:04:05");
  // psql prints a null as nothing, so coalesce makes it visible; a bare "|B2" would be easy to
  // misread.
  EXPECT_EQ(Trim(h_.Psql("SELECT coalesce(parent_id::text, 'null'), title FROM place WHERE id = " + std::to_string(b))),
            "null|B2");

  // An unknown id changes and creates nothing and answers 404 with the read-back's text.
  r = Send("PUT", "/api/v1/places/987654", R"({"title":"ghost"})");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":"sql: no rows in result set"})");
  EXPECT_EQ(Trim(Count()), "2");

  // A parent that names no place is refused, naming it; 0 is such a parent too, not a missing
  // one, so it must not quietly make a root.
  for (const std::string parent : {"777", "0"}) {
    const std::string refusal = R"({"error":"The parent place )" + parent + R"( does not exist."})";
    r = Send("POST", "/api/v1/places", R"({"title":"orphan","parent_id":)" + parent + "}");
    EXPECT_EQ(r.status, 400) << parent << " " << r.body;
    EXPECT_EQ(r.body, refusal);
    // The title would change as well, so the row check after the loop shows that a refused update
    // writes no part of itself.
    r = Send("PUT", "/api/v1/places/" + std::to_string(a), R"({"title":"A2","parent_id":)" + parent + "}");
    EXPECT_EQ(r.status, 400) << parent << " " << r.body;
    EXPECT_EQ(r.body, refusal);
  }
  // Still only A and B: neither the unknown id nor the two refused parents created a place.
  EXPECT_EQ(Trim(Count()), "2");
  EXPECT_EQ(Trim(h_.Psql("SELECT coalesce(parent_id::text, 'null'), title FROM place WHERE id = " + std::to_string(a))),
            "null|A");
}

TEST_F(PlaceApi, ListsAndTreeOrderAndNullRules) {
  // The two empty answers differ: the flat list is an empty array, the tree is null. Clients can
  // see the difference, so both forms are kept.
  EXPECT_EQ(Get("/api/v1/places").body, R"({"places":[]})");
  EXPECT_EQ(Get("/api/v1/places/tree").body, R"({"places":null})");

  // The titles "b", "B" and "a" are added out of order and differ in case, which separates a
  // byte-wise sort from one that ignores case and from the order of insertion.
  const int64_t lower_b = AddPlace(R"({"title":"b"})");
  const int64_t upper_b = AddPlace(R"({"title":"B"})");
  const int64_t a = AddPlace(R"({"title":"a"})");
  const std::string pb = std::to_string(upper_b);
  AddPlace(R"({"title":"shelf z","parent_id":)" + pb + "}");
  const int64_t shelf = AddPlace(R"({"title":"Shelf","parent_id":)" + pb + "}");
  AddPlace(R"({"title":"box","parent_id":)" + std::to_string(shelf) + "}");
  // A place stored as its own parent (the API refuses to make one) never shows in the tree, and
  // the tree is still answered.
  const int64_t loop = AddPlace(R"({"title":"loop"})");
  // Written straight to the table, as the endpoints would refuse it.
  h_.Psql("UPDATE place SET parent_id = id WHERE id = " + std::to_string(loop));

  // auto copies the array; a reference into the parsed value would dangle once the temporary is
  // gone at the end of the line.
  auto flat = bj::parse(Get("/api/v1/places").body).at("places").as_array();
  std::string titles;
  for (const auto& p : flat) titles += std::string(p.at("title").as_string()) + ",";
  // Titles sort by byte value, so capitals come before small letters: "Shelf" stands ahead of "a",
  // and "shelf z" comes last. The looped place is still in this flat list.
  EXPECT_EQ(titles, "B,Shelf,a,b,box,loop,shelf z,");

  auto tree = bj::parse(Get("/api/v1/places/tree").body).at("places").as_array();
  // Three roots: B, a and b. The looped place has a parent, itself, so it is no root and hangs
  // below none.
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0].at("place").at("title").as_string(), "B");
  EXPECT_EQ(tree[1].at("place").at("id").as_int64(), a);
  // A place without children has null for "nested", not an empty array.
  EXPECT_TRUE(tree[1].at("nested").is_null());
  EXPECT_EQ(tree[2].at("place").at("id").as_int64(), lower_b);
  // The children follow the same byte order as the roots, so "Shelf" comes before "shelf z"
  // although it was added later.
  auto kids = tree[0].at("nested").as_array();
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[0].at("place").at("title").as_string(), "Shelf");
  EXPECT_EQ(kids[0].at("nested").as_array()[0].at("place").at("title").as_string(), "box");
  EXPECT_TRUE(kids[1].at("nested").is_null());
  EXPECT_EQ(Get("/api/v1/places/tree").body.find("loop"), std::string::npos);

  // Only the direct children, by title.
  auto nested = bj::parse(Get("/api/v1/places/" + pb + "/nested").body).at("places").as_array();
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0].at("title").as_string(), "Shelf");
  EXPECT_EQ(nested[1].at("title").as_string(), "shelf z");
}

TEST_F(PlaceApi, TimezoneHeaderMovesTheDates) {
  const int64_t id = AddPlace(R"({"title":"Flat"})");
  // One date in July and one in January, so a zone with summer time must shift the two by
  // different amounts. No WHERE is needed with a single place in the table.
  h_.Psql("UPDATE place SET created_at = '2023-07-01 12:00:00+00', updated_at = '2023-01-15 12:00:00+00'");
  const std::string target = "/api/v1/places/" + std::to_string(id);
  struct Case {
    testing::HeaderList headers;
    const char* created;
    const char* updated;
  };
  // New York is four hours behind UTC in July and five in January: 12:00 becomes 08:00 and 07:00.
  // Moscow adds three to both. The lower-case header name must work too, and a name that is no
  // zone, whether a path or a misspelling, falls back to UTC without an error.
  const Case cases[] = {
      {{}, "2023-07-01 12:00:00", "2023-01-15 12:00:00"},
      {{{"Timezone", "Europe/Moscow"}}, "2023-07-01 15:00:00", "2023-01-15 15:00:00"},
      {{{"timezone", "America/New_York"}}, "2023-07-01 08:00:00", "2023-01-15 07:00:00"},
      {{{"Timezone", "../../etc/passwd"}}, "2023-07-01 12:00:00", "2023-01-15 12:00:00"},
      {{{"Timezone", "Europe/Moskow"}}, "2023-07-01 12:00:00", "2023-01-15 12:00:00"},
  };
  for (const auto& c : cases) {
    // The single place, the list and the tree must all apply the zone in the same way.
    for (const std::string& t : {target, std::string("/api/v1/places"), std::string("/api/v1/places/tree")}) {
      auto r = Get(t, c.headers);
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_NE(r.body.find(std::string(R"("created_at":")") + c.created + R"(","updated_at":")" + c.updated + "\""),
                std::string::npos)
          << t << " " << r.body;
    }
  }
}

// A place put inside itself, or inside a place below it, would vanish from the tree and could
// never be deleted: refused with 400, nothing written.
TEST_F(PlaceApi, AParentInsideThePlaceIsRefused) {
  const int64_t flat = AddPlace(R"({"title":"Flat"})");
  const int64_t room = AddPlace(R"({"title":"Room","parent_id":)" + std::to_string(flat) + "}");
  const int64_t shelf = AddPlace(R"({"title":"Shelf","parent_id":)" + std::to_string(room) + "}");
  const int64_t box = AddPlace(R"({"title":"Box","parent_id":)" + std::to_string(shelf) + "}");
  const int64_t garage = AddPlace(R"({"title":"Garage"})");
  // updated_at is part of the snapshot, so even a refused move that rewrote the row with the same
  // values would show.
  const std::string before = h_.Psql("SELECT id, parent_id, title, updated_at FROM place ORDER BY id");
  struct Case {
    int64_t place;
    int64_t parent;
  };
  // Flat holds Room, Room holds Shelf, Shelf holds Box. The pairs cover a place under itself at
  // both ends of the chain, under its direct child, and, with Flat under Box, under a place three
  // levels down.
  const Case refused[] = {{flat, flat}, {box, box}, {flat, room}, {flat, box}, {room, shelf}, {shelf, box}};
  for (const auto& c : refused) {
    auto r = Send("PUT", "/api/v1/places/" + std::to_string(c.place),
                  R"({"title":"Moved","parent_id":)" + std::to_string(c.parent) + "}");
    EXPECT_EQ(r.status, 400) << c.place << " under " << c.parent << ": " << r.body;
    EXPECT_EQ(r.body, R"({"error":"a place cannot be put inside itself or inside a place below it"})");
  }
  EXPECT_EQ(h_.Psql("SELECT id, parent_id, title, updated_at FROM place ORDER BY id"), before);

  // Moves that close no cycle go through: down a side branch, up to a root, and across.
  auto r = Send("PUT", "/api/v1/places/" + std::to_string(box), R"({"title":"Box","parent_id":)" + std::to_string(room) + "}");
  EXPECT_EQ(r.status, 200) << r.body;
  // The same move was refused above. It is allowed now because Box has just moved from Shelf to
  // Room and so is no longer below Shelf.
  r = Send("PUT", "/api/v1/places/" + std::to_string(shelf), R"({"title":"Shelf","parent_id":)" + std::to_string(box) + "}");
  EXPECT_EQ(r.status, 200) << r.body;
  // Room takes Box and Shelf along: their own parents do not change, as the next check shows.
  r = Send("PUT", "/api/v1/places/" + std::to_string(room), R"({"title":"Room","parent_id":)" + std::to_string(garage) + "}");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Trim(h_.Psql("SELECT string_agg(title || '<' || coalesce(parent_id::text, '-'), ' ' ORDER BY id) FROM place")),
            "Flat<- Room<" + std::to_string(garage) + " Shelf<" + std::to_string(box) + " Box<" +
                std::to_string(room) + " Garage<-");
  // A new place named as its own parent by guessing the next identifier.
  const int64_t next = AddPlace(R"({"title":"Probe"})") + 1;
  // The guessed id belongs to no place when the request arrives, so it is refused as an unknown
  // parent.
  r = Send("POST", "/api/v1/places", R"({"title":"Self","parent_id":)" + std::to_string(next) + "}");
  EXPECT_EQ(r.status, 400) << r.body;
  // The five places and Probe; the refused one is not among them. Count is not trimmed here, hence
  // the line end.
  EXPECT_EQ(Count(), "6\n");
  // An unknown place with a parent answers as without one: nothing changed, no row to read back.
  r = Send("PUT", "/api/v1/places/424242", R"({"title":"X","parent_id":)" + std::to_string(flat) + "}");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":"sql: no rows in result set"})");
}

// Two places made each other's parent at the same moment: at most one of the moves may win.
TEST_F(PlaceApi, ConcurrentMovesCannotCloseACycle) {
  // Repeated with new places, because a race shows only when the requests happen to overlap.
  for (int round = 0; round < 20; ++round) {
    const int64_t a = AddPlace(R"({"title":"A"})");
    const int64_t b = AddPlace(R"({"title":"B"})");
    const int64_t c = AddPlace(R"({"title":"C"})");
    // a under b, b under c, c under a: any two may succeed, all three never.
    const std::pair<int64_t, int64_t> moves[] = {{a, b}, {b, c}, {c, a}};
    // A starting gate: each thread adds itself and then waits until all three have arrived, so the
    // requests go out as close together as possible.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes its own element and nothing reallocates under
    // them.
    std::vector<int> status(3);
    for (int i = 0; i < 3; ++i) {
      // The index is captured by value, since the loop changes it while the threads run. The rest
      // is taken by reference and lives until the join below.
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < 3) std::this_thread::yield();
        status[i] = Send("PUT", "/api/v1/places/" + std::to_string(moves[i].first),
                         R"({"title":"M","parent_id":)" + std::to_string(moves[i].second) + "}")
                        .status;
      });
    }
    // Must come before status is read and before the round's variables go out of scope.
    for (auto& t : threads) t.join();
    int won = 0;
    for (int s : status) {
      // The losing move has to be a proper refusal; a database conflict surfacing as a 500 would
      // fail here.
      EXPECT_TRUE(s == 200 || s == 400) << s;
      won += s == 200;
    }
    // Whatever the order, two of the moves never close a circle and the third would. With A under
    // B and B under C stored, C under A would lead from C through A and B back to C.
    EXPECT_EQ(won, 2) << "round " << round;
  }
  // Every place reaches a root.
  EXPECT_EQ(Trim(h_.Psql("WITH RECURSIVE up(start, id, parent_id, depth) AS ("
                         "SELECT id, id, parent_id, 0 FROM place UNION ALL "
                         "SELECT up.start, p.id, p.parent_id, up.depth + 1 FROM place p JOIN up ON p.id = up.parent_id "
                         "WHERE up.depth < 100) SELECT count(*) FROM up WHERE depth >= 100")),
            "0");
}

// Cycles stored before the check existed: the walk ends on them, and a member can be moved out.
TEST_F(PlaceApi, AStoredCycleDoesNotHangTheCheck) {
  const int64_t a = AddPlace(R"({"title":"A"})");
  const int64_t b = AddPlace(R"({"title":"B","parent_id":)" + std::to_string(a) + "}");
  // Makes A and B each other's parent directly in the table.
  h_.Psql("UPDATE place SET parent_id = " + std::to_string(b) + " WHERE id = " + std::to_string(a));
  const int64_t c = AddPlace(R"({"title":"C"})");
  // Going up from A gives B, then A again, and never meets C. A check that waited to reach a root
  // would not return; it has to notice the repeat and allow the move.
  auto r = Send("PUT", "/api/v1/places/" + std::to_string(c), R"({"title":"C","parent_id":)" + std::to_string(a) + "}");
  EXPECT_EQ(r.status, 200) << r.body;
  // C now lies under A, so A under C would close another circle and is refused like any other.
  r = Send("PUT", "/api/v1/places/" + std::to_string(a), R"({"title":"A","parent_id":)" + std::to_string(c) + "}");
  EXPECT_EQ(r.status, 400) << r.body;
  // Without a parent A becomes a root, which opens the stored cycle: B and C now both lie under A.
  r = Send("PUT", "/api/v1/places/" + std::to_string(a), R"({"title":"A"})");
  EXPECT_EQ(r.status, 200) << r.body;
}

}  // namespace
}  // namespace nookery
