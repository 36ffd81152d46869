// The search and a tag's things over HTTP against the real service and database, over a small
// household with ё, punctuation, accents, Greek and names that look like LIKE wildcards.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "tests/harness/service_harness.hpp"

namespace nookery {
namespace {

namespace bj = boost::json;
using testing::HttpReply;
using testing::ServiceHarness;

// Percent-encodes byte by byte, so a UTF-8 letter becomes several escapes: Cyrillic "о" is the
// bytes D0 BE and gives %D0%BE. A "%" in the text becomes %25 and a space %20, so the service
// decodes exactly the text of the test case.
std::string Encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: where plain char is signed, a byte above 127 would be negative and
  // `c >> 4` would index before the start of kHex.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Keeps the order of the reply, since the callers check ranking as well as content. A reply
// without the list, or an entry without a title, throws and so fails the test.
std::vector<std::string> Titles(const bj::value& body, const char* list) {
  std::vector<std::string> out;
  for (const auto& e : body.at(list).as_array()) out.emplace_back(e.at("title").as_string());
  return out;
}

// One household for every test of the suite; the tests only read it.
class SearchApi : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. `h_` has to exist first, because both the user
  // and the rows are made through it.
  static void SetUpTestSuite() {
    h_ = std::make_unique<ServiceHarness>();
    token_ = new std::string(h_->CreateUser("keeper", "pw-" + std::to_string(::getpid())));
    // The whole script goes in one call because the temporary table `fixture` lives only as long
    // as its session. Parents are inserted before their children, which find them by title.
    // Things, places and tags are also joined by title, so a title used twice within a table would
    // link rows wrongly. In this raw string back\slash holds a single backslash, the same title
    // that the cases below write as "back\\slash".
    h_->Psql(R"SQL(
      INSERT INTO place (title) VALUES ('Квартира');
      INSERT INTO place (parent_id, title) SELECT id, 'Кухня' FROM place WHERE title = 'Квартира';
      INSERT INTO place (parent_id, title) SELECT id, 'Garage' FROM place WHERE title = 'Квартира';
      INSERT INTO place (parent_id, title) SELECT id, 'Αποθήκη' FROM place WHERE title = 'Квартира';
      INSERT INTO place (parent_id, title) SELECT id, 'Шкаф-купе' FROM place WHERE title = 'Кухня';
      INSERT INTO place (parent_id, title) SELECT id, 'Box A:' FROM place WHERE title = 'Garage';
      INSERT INTO tag (title, style) VALUES ('инструмент', 'blue'), ('электрика', 'red'), ('Noël', 'green'),
        ('tools', ''), ('пусто', '');
      CREATE TEMP TABLE fixture (title text, description text, place text, tags text[]);
      INSERT INTO fixture VALUES
        ('Отвёртка крестовая', '', 'Шкаф-купе', '{инструмент,tools}'),
        ('Отвёртка плоская', '', 'Шкаф-купе', '{инструмент}'),
        ('Молоток', 'лежит рядом с отвёрткой', 'Кухня', '{инструмент}'),
        ('Кабель USB-C', 'для телефона', 'Box A:', '{электрика}'),
        ('USB-C hub', '', 'Box A:', '{электрика}'),
        ('Крышка', '', 'Box A:', '{}'),
        ('Étagère murale', '', 'Garage', '{}'),
        ('Елка искусственная', '', 'Αποθήκη', '{Noël}'),
        ('Θερμόμετρο', '', 'Кухня', '{}'),
        ('100% cotton towel', '', 'Кухня', '{}'),
        ('1000 screws', '', 'Garage', '{}'),
        ('file_name.txt', '', 'Garage', '{}'),
        ('One note', '', 'Garage', '{}'),
        ('back\slash', '', 'Garage', '{}'),
        ('Screwdriver set', '', 'Garage', '{tools}');
      WITH t AS (INSERT INTO thing (title, description) SELECT title, description FROM fixture RETURNING id, title)
      INSERT INTO place_thing (thing_id, place_id)
      SELECT t.id, p.id FROM t JOIN fixture f ON f.title = t.title JOIN place p ON p.title = f.place;
      INSERT INTO thing_tag (thing_id, tag_id)
      SELECT t.id, g.id FROM thing t JOIN fixture f ON f.title = t.title JOIN tag g ON g.title = ANY (f.tags);
      INSERT INTO thing_details (thing_id, serial_number, model, fields)
      SELECT id, 'SN-4471/B', 'PSR Select', '[{"name": "Цвет", "value": "Зелёный"}]' FROM thing
      WHERE title = 'Screwdriver set';
    )SQL");
  }
  static void TearDownTestSuite() {
    h_.reset();
    delete token_;
  }

  // Sends the token with every request; a test that needs an unauthenticated request calls
  // `h_->Get` directly.
  static HttpReply Get(const std::string& target) { return h_->Get(target, *token_); }
  // Only the text is encoded. `extra` is appended as it stands, so that "&limit=1" remains a
  // parameter of its own.
  static HttpReply Search(std::string_view text, const std::string& extra = "") {
    return Get("/api/v1/search?q=" + Encode(text) + extra);
  }
  // The title is pasted between single quotes, so it must not contain one. With no matching row
  // there is no number to parse and std::stoll throws.
  static int64_t Id(const std::string& table, const std::string& title) {
    return std::stoll(h_->Psql("SELECT id FROM " + table + " WHERE title = '" + title + "'"));
  }

  static inline std::unique_ptr<ServiceHarness> h_;
  static inline std::string* token_ = nullptr;
};

TEST_F(SearchApi, WhatComesFirst) {
  struct Case {
    const char* text;
    const char* thing;  // the first thing, or "" for none at all
    const char* place;  // the first place, or nullptr when not checked
    const char* tag;    // the first tag, or nullptr when not checked
  };
  // Only the first entry of a list is checked, so each row settles one ranking question. For
  // "кухня" the things of the room and of the cupboard inside it all match, and the towel leads by
  // title. "jndthnrf" is what the keys for "отвертка" give on a Latin layout, so that row needs
  // both the layout change and the match of е with ё. "отвертак" swaps the last two letters, and
  // "screwdiver" lacks an "r".
  const Case cases[] = {
      {"отвертка", "Отвёртка крестовая", nullptr, nullptr},         // ё typed as е
      {"ОТВЁРТКА ПЛОСКАЯ", "Отвёртка плоская", nullptr, nullptr},    // exact beats prefix
      {"плоская", "Отвёртка плоская", nullptr, nullptr},             // a later word
      {"USB-C", "USB-C hub", nullptr, nullptr},                      // title prefix before word
      {"usb-c hub", "USB-C hub", nullptr, nullptr},
      {"кабель usb", "Кабель USB-C", nullptr, nullptr},
      {"шкаф-купе", "Отвёртка крестовая", "Шкаф-купе", nullptr},    // things below the place
      {"кухня", "100% cotton towel", "Кухня", nullptr},              // the whole subtree
      {"квартира", "100% cotton towel", "Квартира", nullptr},
      {"Box A:", "USB-C hub", "Box A:", nullptr},
      {"etagere", "Étagère murale", nullptr, nullptr},
      {"ÉTAGÈRE MURALE", "Étagère murale", nullptr, nullptr},
      {"ёлка", "Елка искусственная", nullptr, nullptr},
      {"θερμομετρο", "Θερμόμετρο", nullptr, nullptr},
      {"ΘΕΡΜΌΜΕΤΡΟ", "Θερμόμετρο", nullptr, nullptr},
      {"αποθηκη", "Елка искусственная", "Αποθήκη", nullptr},
      {"noel", "Елка искусственная", nullptr, "Noël"},
      {"инструмент", "Молоток", nullptr, "инструмент"},             // tag matches, by title
      {"отвёрткой", "Молоток", nullptr, nullptr},                   // description
      {"sn-4471/b", "Screwdriver set", nullptr, nullptr},           // serial number
      {"psr select", "Screwdriver set", nullptr, nullptr},          // model
      {"зеленый", "Screwdriver set", nullptr, nullptr},             // an own field's value
      {"100%", "100% cotton towel", nullptr, nullptr},
      {"e_n", "file_name.txt", nullptr, nullptr},
      {"k\\s", "back\\slash", nullptr, nullptr},
      {"jndthnrf", "Отвёртка крестовая", nullptr, nullptr},         // Latin layout of Russian keys
      {"ыскуцвкшмук", "Screwdriver set", nullptr, nullptr},         // and the reverse
      {"отвертак", "Отвёртка крестовая", nullptr, nullptr},         // typo
      {"screwdiver", "Screwdriver set", nullptr, nullptr},
      {"zzzqqq", "", nullptr, nullptr},
      {"Кр", "Крышка", nullptr, nullptr},                           // two letters: title start only
  };
  for (const auto& c : cases) {
    auto r = Search(c.text);
    // An ASSERT ends the whole test, so the cases after a failed request are not run; a wrong
    // first title is only an EXPECT and lets the table go on.
    ASSERT_EQ(r.status, 200) << c.text << ": " << r.body;
    const bj::value body = bj::parse(r.body);
    const auto things = Titles(body, "things");
    if (*c.thing == '\0') {
      EXPECT_TRUE(things.empty()) << c.text << ": " << r.body;
    } else {
      ASSERT_FALSE(things.empty()) << c.text;
      EXPECT_EQ(things.front(), c.thing) << c.text << ": " << r.body;
    }
    if (c.place) {
      const auto places = Titles(body, "places");
      ASSERT_FALSE(places.empty()) << c.text;
      EXPECT_EQ(places.front(), c.place) << c.text;
    }
    if (c.tag) {
      const auto tags = Titles(body, "tags");
      ASSERT_FALSE(tags.empty()) << c.text;
      EXPECT_EQ(tags.front(), c.tag) << c.text;
    }
  }
}

TEST_F(SearchApi, WildcardsAndPunctuationAreLiteral) {
  struct Case {
    const char* text;
    std::vector<std::string> things;
  };
  // Each text would behave differently as a LIKE pattern. "00%" would also find "1000 screws", the
  // "_" of "e_n" would match the space in "One note", and the backslash in "k\s" would be taken as
  // an escape and lost. A lone "%" or "_" would match every title.
  const Case cases[] = {
      {"00%", {"100% cotton towel"}},  // not "1000 screws"
      {"e_n", {"file_name.txt"}},     // not "One note"
      {"k\\s", {"back\\slash"}},
      {"%", {}},                      // one character: title starts only
      {"_", {}},
  };
  for (const auto& c : cases) {
    auto r = Search(c.text);
    ASSERT_EQ(r.status, 200) << c.text;
    // Compares the complete list, so one thing too many fails as surely as a missing one.
    EXPECT_EQ(Titles(bj::parse(r.body), "things"), c.things) << c.text;
  }
}

TEST_F(SearchApi, RankingOrderAndEntryShape) {
  auto r = Search("отвёртк");
  ASSERT_EQ(r.status, 200);
  const bj::value body = bj::parse(r.body);
  // Both titles first (prefix), then the thing whose description names it.
  EXPECT_EQ(Titles(body, "things"),
            (std::vector<std::string>{"Отвёртка крестовая", "Отвёртка плоская", "Молоток"}));

  const auto& first = body.at("things").at(0).as_object();
  EXPECT_EQ(first.at("id").as_int64(), Id("thing", "Отвёртка крестовая"));
  EXPECT_EQ(first.at("place_id").as_int64(), Id("place", "Шкаф-купе"));
  EXPECT_EQ(first.at("description").as_string(), "");
  // The path of a thing runs from the root down to and including the place that holds it. The path
  // of a place, checked further down, stops at its parent, and for a root it is empty.
  EXPECT_EQ(bj::serialize(first.at("path")), R"(["Квартира","Кухня","Шкаф-купе"])");
  const auto& tags = first.at("tags").as_array();
  ASSERT_EQ(tags.size(), 2u);
  // Tags come by title and not in the order the fixture lists them: there "инструмент" stands
  // before "tools".
  EXPECT_EQ(tags[0].at("title").as_string(), "tools");
  EXPECT_EQ(tags[1].at("id").as_int64(), Id("tag", "инструмент"));
  EXPECT_EQ(tags[1].at("style").as_string(), "blue");

  r = Search("шкаф");
  ASSERT_EQ(r.status, 200);
  // Copied, not bound by reference: the parsed document is a temporary that is gone at the end of
  // this statement.
  const bj::object place = bj::parse(r.body).at("places").at(0).as_object();
  EXPECT_EQ(place.at("id").as_int64(), Id("place", "Шкаф-купе"));
  EXPECT_EQ(place.at("parent_id").as_int64(), Id("place", "Кухня"));
  EXPECT_EQ(bj::serialize(place.at("path")), R"(["Квартира","Кухня"])");

  r = Search("квартира");
  const bj::object root = bj::parse(r.body).at("places").at(0).as_object();
  // The member must be present and null for a root; `at` throws if it is left out.
  EXPECT_TRUE(root.at("parent_id").is_null());
  EXPECT_TRUE(root.at("path").as_array().empty());

  r = Search("инструм");
  const bj::object tag = bj::parse(r.body).at("tags").at(0).as_object();
  EXPECT_EQ(tag.at("title").as_string(), "инструмент");
  // The two screwdrivers and the hammer carry this tag. The size check after it makes any member
  // added to the entry fail here.
  EXPECT_EQ(tag.at("things").as_int64(), 3);
  EXPECT_EQ(tag.size(), 4u);
}

TEST_F(SearchApi, LimitBoundsAndRefusals) {
  auto r = Search("a", "&limit=1");  // "a" alone starts no title here
  ASSERT_EQ(r.status, 200);
  // This is the Cyrillic letter. Both screwdrivers start with it, so the limit is what cuts the
  // list to one, and the first by title stays.
  r = Search("о", "&limit=1");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Titles(bj::parse(r.body), "things"), (std::vector<std::string>{"Отвёртка крестовая"}));
  r = Search("отв", "&limit=100");
  EXPECT_EQ(r.status, 200);
  // 200 characters is the longest text accepted; the refused list below has 201. The limit
  // likewise takes 1 and 100 but not 0 or 101.
  r = Search(std::string(200, 'x'));
  EXPECT_EQ(r.status, 200) << r.body;

  // These targets are already encoded and go through `Get`, since `Search` would turn their "%"
  // into %25. They cover a missing, empty and blank text, bytes that are not UTF-8 (%D0 alone is
  // the first half of a two-byte letter), a NUL, and limits out of range or not a number.
  const std::string refused[] = {"/api/v1/search",
                                 "/api/v1/search?q=",
                                 "/api/v1/search?q=%20%20",
                                 "/api/v1/search?q=" + std::string(201, 'x'),
                                 "/api/v1/search?q=%FF%FE",
                                 "/api/v1/search?q=%D0",
                                 "/api/v1/search?q=ab%00",
                                 "/api/v1/search?q=abc&limit=0",
                                 "/api/v1/search?q=abc&limit=101",
                                 "/api/v1/search?q=abc&limit=many"};
  for (const auto& target : refused) {
    r = Get(target);
    EXPECT_EQ(r.status, 400) << target;
    const bj::value body = bj::parse(r.body);
    EXPECT_FALSE(body.at("error").as_string().empty()) << target;
  }

  // Behind the guard like the rest of the API.
  r = h_->Get("/api/v1/search?q=abc");
  EXPECT_NE(r.status, 200);
  EXPECT_EQ(r.body.find("Отвёртка"), std::string::npos);
}

TEST_F(SearchApi, ThingsOfATag) {
  auto r = Get("/api/v1/tags/" + std::to_string(Id("tag", "инструмент")) + "/things");
  ASSERT_EQ(r.status, 200) << r.body;
  const bj::value body = bj::parse(r.body);
  EXPECT_EQ(Titles(body, "things"),
            (std::vector<std::string>{"Молоток", "Отвёртка крестовая", "Отвёртка плоская"}));
  EXPECT_EQ(bj::serialize(body.at("things").at(0).at("path")), R"(["Квартира","Кухня"])");
  // The second thing is "Отвёртка крестовая", which also carries "tools": an entry lists all the
  // tags of the thing, not just the one asked for.
  EXPECT_EQ(body.at("things").at(1).at("tags").as_array().size(), 2u);

  // A tag that exists but has no things is a success with an empty list; only an unknown id, as
  // below, is a 404.
  r = Get("/api/v1/tags/" + std::to_string(Id("tag", "пусто")) + "/things");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"things":[]})");

  r = Get("/api/v1/tags/999999/things");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "{}");
}

// The older search route keeps its own rules: a narrow alphabet and newest first.
TEST_F(SearchApi, OlderSearchRouteUnchanged) {
  // "USB-C" and "Box A:" are good queries for the newer route, yet this one refuses them with an
  // empty object and no error text.
  for (const char* text : {"USB-C", "Box A:", "Отвёртка", "Шкаф-купе", "ot"}) {
    auto r = Get("/api/v1/things/search/" + Encode(text));
    EXPECT_EQ(r.status, 400) << text;
    EXPECT_EQ(r.body, "{}") << text;
  }
  // The suite shares its rows, so these times stay for any test that runs later; the other tests
  // here check no times. Both dates lie before the hammer's own, which fixes the order expected
  // below.
  h_->Psql("UPDATE thing SET updated_at = '2024-01-01 00:00:00+00' WHERE title = 'Отвёртка крестовая';"
           "UPDATE thing SET updated_at = '2024-02-01 00:00:00+00' WHERE title = 'Отвёртка плоская'");
  auto r = Get("/api/v1/things/search/" + Encode("отв"));
  ASSERT_EQ(r.status, 200);
  // Title or description, latest update first (the hammer's description names the screwdriver).
  EXPECT_EQ(Titles(bj::parse(r.body), "things"),
            (std::vector<std::string>{"Молоток", "Отвёртка плоская", "Отвёртка крестовая"}));
  // The titles are spelled with ё, and this route does not match it with е, so the text is
  // accepted but finds nothing. The newer route finds "Отвёртка крестовая" for the same text.
  r = Get("/api/v1/things/search/" + Encode("отвертка"));
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Titles(bj::parse(r.body), "things").empty());
}

}  // namespace
}  // namespace nookery
