// POST /api/v1/import against the real service and database: what lands in the tables, what is
// reused, what a dry run leaves behind, and the web app's exports read back into an empty instance.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "internal/services/importer/importer.hpp"
#include "tests/harness/service_harness.hpp"

namespace {

namespace bj = boost::json;
using nookery::testing::HttpReply;
using nookery::testing::ServiceHarness;

// Tests here post a file over HTTP, then check two things against each other: the JSON report in
// the reply and the rows that SQL finds in the tables. Googletest builds a new fixture for each
// test, so the user is made anew each time, and the expected counts assume that the tables start
// empty. Rows a test needs beforehand are inserted with SQL, and tests that import several files
// in a loop delete the rows between rounds, because a thing already recorded would otherwise be
// refused. Expected texts leave out database ids, so they depend only on what was imported.
struct ImportTest : ::testing::Test {
  ServiceHarness service;
  // Members are initialised in the order they are declared, and this one calls into the service,
  // so it has to stay below it.
  std::string token = service.CreateUser("importer", "pw-importer");

  // The query is appended as it stands, so a caller writes the question mark and any percent
  // escapes itself. An empty zone sends no Timezone header at all, which is a different request
  // from one that names a zone.
  HttpReply Import(std::string_view body, std::string_view type, std::string_view query = "",
                   std::string_view zone = "") {
    nookery::testing::HeaderList headers = {{"Content-Type", std::string(type)}, {"Authorization", "Bearer " + token}};
    if (!zone.empty()) headers.emplace_back("Timezone", std::string(zone));
    return service.Request("POST", "/api/v1/import" + std::string(query), body, headers);
  }

  // Every place as its path from the root, sorted; the household's shape without its ids.
  std::string PlacePaths() {
    // The recursion starts at places without a parent and appends one title per level. The "C"
    // collation sorts by bytes, so the expected text does not depend on the locale of the
    // database.
    return service.Psql(
        "WITH RECURSIVE p(id, path) AS (SELECT id, title FROM place WHERE parent_id IS NULL "
        "UNION ALL SELECT c.id, p.path || ' / ' || c.title FROM place c JOIN p ON c.parent_id = p.id) "
        "SELECT path FROM p ORDER BY path COLLATE \"C\"");
  }
  // Every thing with its place's path, description, tags and reminder in UTC.
  std::string Things() {
    // In SQL, joining text with NULL gives NULL, so the two coalesce calls keep the line of a
    // thing that has no tags or no reminder. The inner joins leave out a thing without a place,
    // and a thing in two places would show twice. The reminder subquery may return one row at
    // most, or the whole statement fails.
    return service.Psql(
        "WITH RECURSIVE p(id, path) AS (SELECT id, title FROM place WHERE parent_id IS NULL "
        "UNION ALL SELECT c.id, p.path || ' / ' || c.title FROM place c JOIN p ON c.parent_id = p.id) "
        "SELECT line FROM (SELECT p.path || ' :: ' || t.title || ' :: ' || t.description || ' :: ' || "
        "coalesce((SELECT string_agg(g.title, ',' ORDER BY g.title COLLATE \"C\") FROM thing_tag tt JOIN tag g ON g.id = tt.tag_id "
        "WHERE tt.thing_id = t.id), '') || ' :: ' || "
        "coalesce((SELECT to_char(n.notification_date AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI') FROM thing_notification n "
        "WHERE n.thing_id = t.id), '-') AS line "
        "FROM thing t JOIN place_thing pt ON pt.thing_id = t.id JOIN p ON p.id = pt.place_id) s ORDER BY line COLLATE \"C\"");
  }
  // Sorted by bytes, a title such as "-loud" comes before those that begin with a letter.
  std::string Tags() { return service.Psql("SELECT title || ':' || style FROM tag ORDER BY title COLLATE \"C\""); }
};

TEST_F(ImportTest, ReusesExistingPlacesAndTagsAndRefusesWhatIsAlreadyRecorded) {
  // Each statement looks up the rows of the earlier ones by title, so their order matters: Kitchen
  // needs Flat, and the link needs both Kettle and Kitchen.
  service.Psql(
      "INSERT INTO place (title) VALUES ('Flat');"
      "INSERT INTO place (parent_id, title) SELECT id, 'Kitchen' FROM place WHERE title = 'Flat';"
      "INSERT INTO tag (title, style) VALUES ('tools', 'red');"
      "INSERT INTO thing (title) VALUES ('Kettle');"
      "INSERT INTO place_thing (thing_id, place_id) SELECT t.id, p.id FROM thing t, place p "
      "WHERE t.title = 'Kettle' AND p.title = 'Kitchen';");
  const std::string file =
      "place path,title,description,tags\r\n"
      "Flat / Kitchen,Kettle,again,\r\n"            // line 2: already there
      "Flat / Kitchen / Drawer,Scissors,,tools|office\r\n"
      "Flat > Kitchen > Drawer,Tape,,office\r\n"
      ",Lamp,,\r\n"                                 // line 5: no place
      "Flat / Kitchen / Drawer,Scissors,second pair,\r\n";  // within the file, two are two
  HttpReply reply = Import(file, "text/csv; charset=utf-8");
  ASSERT_EQ(reply.status, 200) << reply.body;
  bj::object report = bj::parse(reply.body).as_object();
  EXPECT_EQ(report.at("format").as_string(), "simple-csv");
  EXPECT_EQ(report.at("dry_run").as_bool(), false);
  // Refused lines are counted too, the header is not: three things made and two lines refused give
  // 5.
  EXPECT_EQ(report.at("lines").as_int64(), 5);
  // Drawer is made once for the three lines that name it, while Flat and Kitchen are found. Of the
  // two tags only office is new.
  EXPECT_EQ(bj::serialize(report.at("created")), R"({"places":1,"things":3,"tags":1})");
  const bj::array& refused = report.at("refused").as_array();
  // An assertion that ends the test, since the lines below index into the array.
  ASSERT_EQ(refused.size(), 2u) << reply.body;
  EXPECT_EQ(refused[0].at("line").as_int64(), 2);
  // Kettle is refused although its description differs from the recorded one, so title and place
  // decide what counts as the same thing.
  EXPECT_NE(std::string(refused[0].at("reason").as_string()).find("already recorded"), std::string::npos);
  EXPECT_EQ(refused[1].at("line").as_int64(), 5);
  EXPECT_EQ(refused[1].at("reason").as_string(), "the thing names no place");
  EXPECT_EQ(report.at("places").as_array()[0].at("path").as_string(), "Flat / Kitchen / Drawer");
  // A real import reports the id of the row, where a dry run answers null.
  EXPECT_GT(report.at("places").as_array()[0].at("id").as_int64(), 0);

  EXPECT_EQ(PlacePaths(), "Flat\nFlat / Kitchen\nFlat / Kitchen / Drawer\n");
  // The tag that was there keeps its red; the one the file brought in without a style comes out
  // blue.
  EXPECT_EQ(Tags(), "office:blue\ntools:red\n");
  // Lines in Drawer come before the one in Kitchen because "/" sorts below ":" in bytes. The tags
  // read office,tools although the file lists them the other way round, as the query sorts them by
  // title.
  EXPECT_EQ(Things(),
            "Flat / Kitchen / Drawer :: Scissors ::  :: office,tools :: -\n"
            "Flat / Kitchen / Drawer :: Scissors :: second pair ::  :: -\n"
            "Flat / Kitchen / Drawer :: Tape ::  :: office :: -\n"
            "Flat / Kitchen :: Kettle ::  ::  :: -\n");

  // The same file again adds nothing: every thing is already recorded.
  HttpReply again = Import(file, "text/csv");
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(bj::serialize(bj::parse(again.body).at("created")), R"({"places":0,"things":0,"tags":0})");
  // Kettle from the setup and the three things of the first import.
  EXPECT_EQ(service.Psql("SELECT count(*) FROM thing"), "4\n");
}

// The dry run has to come first. If it left a place, a tag or the thing behind, the real import
// after it would create less, and comparing the two reports would show it.
TEST_F(ImportTest, DryRunAnswersTheSameReportAndKeepsNothing) {
  // The columns stand in another order than in the test above and the lines end in a bare LF.
  const std::string file = "title,place path,tags,reminder\nDrill,Cellar / Shelf,tools,2024-05-01 10:00\n";
  HttpReply dry = Import(file, "text/csv", "?dry_run=1", "Europe/Berlin");
  ASSERT_EQ(dry.status, 200) << dry.body;
  bj::object report = bj::parse(dry.body).as_object();
  EXPECT_TRUE(report.at("dry_run").as_bool());
  // Cellar and Shelf are both new, so a single path of two levels counts as two places.
  EXPECT_EQ(bj::serialize(report.at("created")), R"({"places":2,"things":1,"tags":1})");
  // The thing is listed as it would be made, but no row is left for an id to name.
  EXPECT_TRUE(report.at("things").as_array()[0].at("id").is_null());
  // One sum over three tables, so a row left in one of them is enough to fail.
  EXPECT_EQ(service.Psql("SELECT (SELECT count(*) FROM place) + (SELECT count(*) FROM thing) + (SELECT count(*) FROM tag)"),
            "0\n");

  HttpReply real = Import(file, "text/csv", "", "Europe/Berlin");
  ASSERT_EQ(real.status, 200);
  bj::object kept = bj::parse(real.body).as_object();
  EXPECT_EQ(kept.at("created"), report.at("created"));
  EXPECT_EQ(kept.at("refused"), report.at("refused"));
  // 10:00 in Berlin in May is 08:00 UTC.
  EXPECT_EQ(Things(), "Cellar / Shelf :: Drill ::  :: tools :: 2024-05-01 08:00\n");
}

// Rejections that concern the request as a whole answer with an error status instead of a report
// with refused lines.
TEST_F(ImportTest, RefusesUnreadableFilesAndWrongTypesWithASentenceAndChangesNothing) {
  EXPECT_EQ(Import("title\n", "application/xml").status, 400);
  // The rows would be well formed, but without a title column nothing tells which cell names the
  // thing.
  HttpReply no_title = Import("name,place path\nx,y\n", "text/csv");
  EXPECT_EQ(no_title.status, 400);
  EXPECT_NE(no_title.body.find("has no title column"), std::string::npos) << no_title.body;
  // The text breaks off inside the list, so it is not a complete JSON document.
  EXPECT_EQ(Import("{\"places\": [", "application/json").status, 400);
  // Sent past the Import helper, which always adds the token. The file itself is good and would
  // make the place y, so the missing login is the one reason left for the 403.
  EXPECT_EQ(service.Request("POST", "/api/v1/import", "title,place path\nx,y\n", {{"Content-Type", "text/csv"}}).status, 403);
  EXPECT_EQ(service.Psql("SELECT count(*) FROM place"), "0\n");
}

// A household as the web app's Export screen writes it: JSON.stringify(data, null, 2) and the CSV
// with its byte-order mark, CRLF lines, quoted cells and the apostrophe before formula-like text.
constexpr const char* kExportJson = R"({
  "exported_at": "2024-03-01T12:00:00.000Z",
  "time_zone": "Europe/Berlin",
  "places": [
    {"id": 4, "parent_id": null, "title": "Flat", "path": "Flat", "created_at": "2024-01-01 10:00:00", "updated_at": "2024-01-01 10:00:00", "photos": []},
    {"id": 5, "parent_id": 4, "title": "Kitchen", "path": "Flat / Kitchen", "created_at": "x", "updated_at": "x", "photos": []},
    {"id": 6, "parent_id": 5, "title": "Cupboard", "path": "Flat / Kitchen / Cupboard", "created_at": "x", "updated_at": "x", "photos": []},
    {"id": 7, "parent_id": 6, "title": "Box, \"red\"", "path": "Flat / Kitchen / Cupboard / Box, \"red\"", "created_at": "x", "updated_at": "x", "photos": ["http://host/files/a.jpg"]},
    {"id": 8, "parent_id": null, "title": "Garage", "path": "Garage", "created_at": "x", "updated_at": "x", "photos": []}
  ],
  "things": [
    {"id": 10, "title": "Drill, \"big\"", "description": "Bosch\nblue case", "place_id": 7, "place_path": "Flat / Kitchen / Cupboard / Box, \"red\"", "tags": ["tools", "-loud"], "reminder": "2024-02-01 09:00:00", "photos": [], "created_at": "c", "updated_at": "u"},
    {"id": 11, "title": "Дрель", "description": "", "place_id": 5, "place_path": "Flat / Kitchen", "tags": [], "reminder": null, "photos": [], "created_at": "c", "updated_at": "u"},
    {"id": 12, "title": "=1+1", "description": "", "place_id": 8, "place_path": "Garage", "tags": ["tools"], "reminder": null, "photos": [], "created_at": "c", "updated_at": "u"}
  ],
  "tags": [
    {"id": 1, "title": "tools", "style": "teal"},
    {"id": 2, "title": "-loud", "style": "red"},
    {"id": 3, "title": "unused", "style": "grey"}
  ]
})";

// The same household as the JSON above, in the columns the CSV has for it. A tag row carries its
// style in the description column, and a place row gives both its title and its full path. The
// apostrophe stands before =1+1 and before the tag title -loud, but not in the cell "tools |
// -loud", which begins with a harmless letter.
constexpr const char* kExportCsv =
    "\xEF\xBB\xBF"
    "kind,id,title,description,place_path,tags,reminder,photos,created_at,updated_at\r\n"
    "place,4,Flat,,Flat,,,,2024-01-01 10:00:00,2024-01-01 10:00:00\r\n"
    "place,8,Garage,,Garage,,,,x,x\r\n"
    "place,5,Kitchen,,Flat / Kitchen,,,,x,x\r\n"
    "place,6,Cupboard,,Flat / Kitchen / Cupboard,,,,x,x\r\n"
    "place,7,\"Box, \"\"red\"\"\",,\"Flat / Kitchen / Cupboard / Box, \"\"red\"\"\",,,http://host/files/a.jpg,x,x\r\n"
    "thing,10,\"Drill, \"\"big\"\"\",\"Bosch\nblue case\",\"Flat / Kitchen / Cupboard / Box, \"\"red\"\"\",tools | -loud,2024-02-01 09:00:00,,c,u\r\n"
    "thing,11,Дрель,,Flat / Kitchen,,,,c,u\r\n"
    "thing,12,'=1+1,,Garage,tools,,,c,u\r\n"
    "tag,1,tools,teal,,,,,,\r\n"
    "tag,2,'-loud,red,,,,,,\r\n"
    "tag,3,unused,grey,,,,,,\r\n";

// One set of expected texts serves both formats, so the JSON and the CSV tests together also show
// that the two exports lead to the same tables.
constexpr const char* kHouseholdPlaces =
    "Flat\nFlat / Kitchen\nFlat / Kitchen / Cupboard\nFlat / Kitchen / Cupboard / Box, \"red\"\nGarage\n";
// 09:00 in Berlin in February is 08:00 UTC.
constexpr const char* kHouseholdThings =
    "Flat / Kitchen / Cupboard / Box, \"red\" :: Drill, \"big\" :: Bosch\nblue case :: -loud,tools :: 2024-02-01 08:00\n"
    "Flat / Kitchen :: Дрель ::  ::  :: -\n"
    "Garage :: =1+1 ::  :: tools :: -\n";
// A tag that no thing carries is kept as well, with its style.
constexpr const char* kHouseholdTags = "-loud:red\ntools:teal\nunused:grey\n";

// No zone is sent with the request: the file names Europe/Berlin itself, and the expected reminder
// of 08:00 UTC depends on that being used.
TEST_F(ImportTest, TheWebAppsJsonExportReadBackGivesTheSameHousehold) {
  HttpReply reply = Import(kExportJson, "application/json");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The file gives "x", "c" and "u" as timestamps and lists a photo, and still no entry may be
  // refused for them.
  EXPECT_EQ(bj::parse(reply.body).at("refused").as_array().size(), 0u) << reply.body;
  EXPECT_EQ(PlacePaths(), kHouseholdPlaces);
  EXPECT_EQ(Things(), kHouseholdThings);
  EXPECT_EQ(Tags(), kHouseholdTags);
}

TEST_F(ImportTest, TheWebAppsCsvExportReadBackGivesTheSameHousehold) {
  // The CSV carries no zone: its reminder dates are read in the importing browser's.
  HttpReply reply = Import(kExportCsv, "text/csv", "", "Europe/Berlin");
  ASSERT_EQ(reply.status, 200) << reply.body;
  bj::object report = bj::parse(reply.body).as_object();
  // Both kinds of CSV arrive as text/csv, so the report is where one sees which of the two the
  // file was taken for.
  EXPECT_EQ(report.at("format").as_string(), "nookery-csv");
  EXPECT_EQ(report.at("refused").as_array().size(), 0u) << reply.body;
  EXPECT_EQ(PlacePaths(), kHouseholdPlaces);
  EXPECT_EQ(Things(), kHouseholdThings);
  EXPECT_EQ(Tags(), kHouseholdTags);
}

// The details of things as the web app's exports write them: in JSON the object the details route
// answers (null when a thing has none), in CSV a column per detail with the own fields as JSON.
constexpr const char* kDetailsJson = R"({
  "time_zone": "Europe/Berlin",
  "places": [{"id": 4, "parent_id": null, "title": "Flat", "path": "Flat", "photos": []}],
  "things": [
    {"id": 10, "title": "Drill", "description": "", "place_id": 4, "place_path": "Flat", "tags": [], "reminder": null, "photos": [],
     "details": {"thing_id": 10, "quantity": 2, "unit": "pc", "purchase_date": "2023-11-05", "price": "1299.90", "currency": "EUR",
                 "warranty_until": "2025-11-05", "serial_number": "SN 42", "model": null, "notes": "Keep dry;\nblue case",
                 "lent_to": "Анна", "lent_until": "2024-06-01",
                 "fields": [{"name": "Colour, tone", "value": "blue \"ish\""}, {"name": "=bits", "value": ""}]}},
    {"id": 11, "title": "Saw", "description": "", "place_id": 4, "place_path": "Flat", "tags": [], "reminder": null, "photos": [], "details": null}
  ],
  "tags": []
})";

// The fields cell is JSON inside CSV inside a C++ literal. In blue "ish", the source writes a
// backslash and two quotes; CSV halves the doubled quotes, and what remains is the escaped quote
// JSON needs. The Saw row leaves its detail cells empty, which matches the null in the JSON file.
constexpr const char* kDetailsCsv =
    "\xEF\xBB\xBF"
    "kind,id,title,description,place_path,tags,reminder,photos,created_at,updated_at,quantity,unit,purchase_date,price,"
    "currency,warranty_until,serial_number,model,notes,lent_to,lent_until,fields\r\n"
    "place,4,Flat,,Flat,,,,x,x,,,,,,,,,,,,\r\n"
    "thing,10,Drill,,Flat,,,,c,u,2,pc,2023-11-05,1299.90,EUR,2025-11-05,SN 42,,\"Keep dry;\nblue case\",Анна,2024-06-01,"
    "\"[{\"\"name\"\":\"\"Colour, tone\"\",\"\"value\"\":\"\"blue \\\"\"ish\\\"\"\"\"},{\"\"name\"\":\"\"=bits\"\",\"\"value\"\":\"\"\"\"}]\"\r\n"
    "thing,11,Saw,,Flat,,,,c,u,,,,,,,,,,,,\r\n";

TEST_F(ImportTest, TheDetailsOfThingsComeBackFromBothExports) {
  // Two bars in a row after SN 42 stand for the model, which has no value. The two files space the
  // JSON of the fields differently, yet the same text must come back for both. Saw must not
  // appear, as the query starts from the table of details.
  const std::string want =
      "Drill|2|pc|2023-11-05|1299.90|EUR|2025-11-05|SN 42||Keep dry;\nblue case|Анна|2024-06-01|"
      "[{\"name\": \"Colour, tone\", \"value\": \"blue \\\"ish\\\"\"}, {\"name\": \"=bits\", \"value\": \"\"}]\n";
  // Both files hold the same things and must give the same row, so one expected text is compared
  // twice.
  for (auto [file, type] : {std::pair{kDetailsJson, "application/json"}, std::pair{kDetailsCsv, "text/csv"}}) {
    HttpReply reply = Import(file, type);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(bj::parse(reply.body).at("refused").as_array().size(), 0u) << reply.body;
    // Both things are made, although just one of them has details to show below.
    EXPECT_EQ(bj::parse(reply.body).at("created").at("things").as_int64(), 2) << reply.body;
    // A thing without details gets no row, as if it had been made in the app.
    EXPECT_EQ(service.Psql("SELECT t.title, d.quantity, d.unit, d.purchase_date, d.price, d.currency, d.warranty_until, "
                           "d.serial_number, d.model, d.notes, d.lent_to, d.lent_until, d.fields "
                           "FROM thing_details d JOIN thing t ON t.id = d.thing_id"),
              want)
        << type;
    // Without this the second file would find Drill and Saw in Flat already and be refused. The
    // links go first, before the things and places they refer to.
    service.Psql("DELETE FROM place_thing; DELETE FROM thing; DELETE FROM place;");
  }
}

// One query string with the answer it must get and what it leaves in the tables.
struct DryRunCase {
  const char* query;
  int status;      // 200, or 400 for a value that is neither
  // False for a refused value as well, because then nothing is imported at all.
  bool kept;       // whether the import stays
};

TEST_F(ImportTest, OnlyOneAndTrueAreADryRunZeroFalseAndNoneKeepItAndAnyOtherValueIsRefused) {
  // The value is compared after percent decoding, so %31 counts as 1, while %zz decodes to nothing
  // and is refused. Case matters, a name without a value is no yes, and giving the parameter twice
  // is refused even if each value would do alone.
  const DryRunCase cases[] = {
      {"?dry_run=1", 200, false},     {"?dry_run=true", 200, false},  {"?x=2&dry_run=1", 200, false},
      {"?dry_run=%31", 200, false},   {"", 200, true},                {"?dry_run=0", 200, true},
      {"?dry_run=false", 200, true},  {"?other=1", 200, true},        {"?dry_run=yes", 400, false},
      {"?dry_run=TRUE", 400, false},  {"?dry_run=on", 400, false},    {"?dry_run=y", 400, false},
      {"?dry_run=", 400, false},      {"?dry_run", 400, false},       {"?dry_run=1&dry_run=0", 400, false},
      {"?dry_run=%zz", 400, false},
  };
  for (const DryRunCase& c : cases) {
    HttpReply reply = Import("title,place path\nDrill,Cellar\n", "text/csv", c.query);
    EXPECT_EQ(reply.status, c.status) << c.query << ": " << reply.body;
    // The sentence has to name the parameter, so that the sender can tell which part of the
    // request was wrong.
    if (c.status == 400) EXPECT_NE(reply.body.find("dry_run"), std::string::npos) << c.query << ": " << reply.body;
    if (c.status == 200) EXPECT_EQ(bj::parse(reply.body).at("dry_run").as_bool(), !c.kept) << c.query;
    // Checked after a 400 too: a value that is refused must not have let the import run first.
    EXPECT_EQ(service.Psql("SELECT count(*) FROM thing"), c.kept ? "1\n" : "0\n") << c.query;
    // Each case imports the same Drill into the same Cellar, so a row left over would turn the
    // next one into a refusal and spoil its count.
    service.Psql("DELETE FROM place_thing; DELETE FROM thing; DELETE FROM place;");
  }
}


TEST_F(ImportTest, AThirdImportWhileTwoRunIsTurnedAwayWithRetryAfter) {
  // An import from nookery-admin holds the household (its transaction holds the import lock), so
  // the two requests below wait for it while each holds its place among the running imports.
  auto begun = service.container().GetUnitOfWork().Begin();
  // The error is read only when there is one, since the message after << is evaluated on failure
  // alone.
  ASSERT_TRUE(begun.has_value()) << begun.error().message();
  // Held in an optional so that the test can end the transaction at a chosen moment with reset,
  // instead of at the end of the scope.
  std::optional<nookery::db::Transaction> cli(std::move(*begun));
  // Applying an empty import writes no household data but still takes the lock, and the open
  // transaction goes on holding it.
  ASSERT_TRUE(nookery::services::importer::Apply(*cli, {}).has_value());

  // Import blocks until the reply arrives, so each request needs a thread of its own. The inner
  // lambda copies the title pointer, because the parameter of the outer one is gone by the time
  // the thread reads it.
  auto waiting = [&](const char* title) {
    return std::async(std::launch::async, [this, title] {
      return Import(std::string("title,place path\n") + title + ",Cellar\n", "text/csv");
    });
  };
  // The query below counts only locks not yet granted. The holder's own lock is granted and stays
  // out of the count, so 2 means that both requests have arrived and wait.
  auto first = waiting("Drill");
  auto second = waiting("Saw");
  // Both are in: each waits for the lock. (A wait for a state, not for a time.)
  while (service.Psql("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted") != "2\n") {
    std::this_thread::yield();
  }
  // Turned away at once; were it let in, it would wait for the lock as a third.
  auto third_sent = std::async(std::launch::async, [this] {
    // A dry run is counted among the running imports like any other, so it is turned away just the
    // same.
    return Import("title,place path\nHammer,Cellar\n", "text/csv", "?dry_run=1");
  });
  // Two things can end the loop: the reply is there, or a third waiter shows in the lock table.
  // Whichever way the service decides, the test sees it without guessing at a delay.
  while (third_sent.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
         service.Psql("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted") != "3\n") {
    std::this_thread::yield();
  }
  // A wait of zero seconds only asks for the state, so a request that hangs on the lock cannot
  // hang the test here.
  const bool let_in = third_sent.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  // The lock has to go before the assertion leaves the function. Futures from std::async wait in
  // their destructors for their threads, and they are destroyed before the transaction, which was
  // declared earlier. With the lock still held, those threads would never finish.
  if (let_in) cli.reset();
  ASSERT_FALSE(let_in) << "a third import was let in";
  HttpReply third = third_sent.get();
  EXPECT_EQ(third.status, 429) << third.body;
  EXPECT_EQ(third.Header("Retry-After"), "5");
  EXPECT_NE(third.body.find("two imports are running already"), std::string::npos) << third.body;

  cli.reset();  // rolled back: the lock is free
  // The two that waited were delayed, not refused, and go through once the lock is free.
  EXPECT_EQ(first.get().status, 200);
  EXPECT_EQ(second.get().status, 200);
  // Hammer is missing because its request was turned away.
  EXPECT_EQ(service.Psql("SELECT string_agg(title, ',' ORDER BY title) FROM thing"), "Drill,Saw\n");
  // Their places are free again.
  EXPECT_EQ(Import("title,place path\nHammer,Cellar\n", "text/csv").status, 200);
}

// More lines than one batch holds: what the file asks for holds across the batches.
TEST_F(ImportTest, AFileOfManyBatchesIsImportedAsOneFile) {
  // One place and one tag exist beforehand, so the counts below show what was reused: Flat is not
  // among the places made, nor old among the tags.
  service.Psql("INSERT INTO place (title) VALUES ('Flat'); INSERT INTO tag (title, style) VALUES ('old', 'red');");
  std::string csv = "\xEF\xBB\xBFkind,title,description,place_path,tags\r\n";
  // The things outnumber what one batch takes, and the loop repeats the titles after half of them.
  // With i = 1 and i = 6001 both lines ask for Thing 1 in Flat, thousands of lines apart.
  constexpr int kThings = 12000;
  for (int i = 0; i < kThings; ++i) {
    // Every thing twice into the existing place: within a file two lines are two things, also
    // when they fall into different batches.
    csv += "thing,Thing " + std::to_string(i % (kThings / 2)) + ",,Flat" + (i % 3 == 0 ? " / Box " + std::to_string(i % 7) : "") +
           ",new | old\r\n";
  }
  // The tag rows come last, as the web app writes them, long after the things named the tag.
  csv += "tag,new,green,,\r\n";
  HttpReply reply = Import(csv, "text/csv");
  // The report lists 12000 things, so a failure prints only its beginning.
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 500);
  bj::object report = bj::parse(reply.body).as_object();
  // Each third line goes into a box numbered i % 7, which gives Box 0 to Box 6 and so seven
  // places. The tag new counts once, though thousands of things and a row of its own name it.
  EXPECT_EQ(bj::serialize(report.at("created")), R"({"places":7,"things":12000,"tags":1})");
  EXPECT_EQ(report.at("lines").as_int64(), kThings + 1);
  EXPECT_EQ(report.at("refused").as_array().size(), 0u);
  EXPECT_EQ(report.at("things").as_array()[kThings - 1].at("line").as_int64(), kThings + 1);
  // 11999 % 3 is 2, so this line names no box.
  EXPECT_EQ(report.at("things").as_array()[kThings - 1].at("place").as_string(), "Flat");
  // The style from the late tag row applies although the things had already named that tag.
  EXPECT_EQ(Tags(), "new:green\nold:red\n");
  // Two tags on each of the 12000 things, which would fall short if a batch lost its links.
  EXPECT_EQ(service.Psql("SELECT count(*) FROM thing_tag"), std::to_string(2 * kThings) + "\n");

  // Again: each line names a thing already recorded (the second of two alike names the first).
  HttpReply again = Import(csv, "text/csv", "?dry_run=1");
  ASSERT_EQ(again.status, 200);
  bj::object second = bj::parse(again.body).as_object();
  EXPECT_EQ(bj::serialize(second.at("created")), R"({"places":0,"things":0,"tags":0})");
  // The file has 12001 lines, but the tag row only names a tag that exists and is not refused.
  EXPECT_EQ(second.at("refused_count").as_int64(), kThings);
}

TEST_F(ImportTest, APlaceOnlyLineReportsWhatItDidNotTakeAndRowsAreCountedAsASpreadsheetShowsThem) {
  // The quoted break in the first data row makes the numbers drift apart: from there on a row
  // number is one less than the line in the file.
  const std::string file =
      "place path,title,description,tags\r\n"
      "Flat / Attic,,\"empty boxes,\nstacked\",winter\r\n"  // row 2, file lines 2-3
      "Flat / Cellar,,,\r\n"                               // row 3: a place, nothing dropped
      ",Lamp,,\r\n";                                       // row 4, file line 5: no place
  HttpReply reply = Import(file, "text/csv");
  ASSERT_EQ(reply.status, 200) << reply.body;
  bj::object report = bj::parse(reply.body).as_object();
  // The raw strings use the delimiter x because the sentence itself contains a closing parenthesis
  // followed by a quote, which would end a plain raw string too early.
  EXPECT_EQ(bj::serialize(report.at("not_taken")),
            R"x([{"line":2,"reason":"the place \"Flat / Attic\" was made, but a place has no description and tags, )x"
            R"x(so they were not taken (give the line a title to make a thing of it)"}])x");
  // Row 4 as a spreadsheet counts, although the text stands on the fifth line of the file.
  EXPECT_EQ(bj::serialize(report.at("refused")), R"([{"line":4,"reason":"the thing names no place"}])");
  // Attic is made even though its description and tags were dropped.
  EXPECT_EQ(PlacePaths(), "Flat\nFlat / Attic\nFlat / Cellar\n");
}

TEST_F(ImportTest, AJsonChainOfFourThousandPlacesIsReadToTheDeepestAllowedLevel) {
  std::string json = R"({"places": [)";
  constexpr int kChain = 4000;
  // Each place names the one before it as parent, so place n lies n levels deep. The breaks
  // between entries put place n on line n of the file as well.
  for (int id = 1; id <= kChain; ++id) {
    if (id > 1) json += ",\n";
    json += R"({"id": )" + std::to_string(id) + R"(, "parent_id": )" + (id == 1 ? "null" : std::to_string(id - 1)) +
            R"(, "title": "Level )" + std::to_string(id) + R"("})";
  }
  // The two things sit on either side of the limit: Key in the deepest place allowed, Coin one
  // level below it.
  json += R"(], "things": [{"title": "Key", "place_id": 64}, {"title": "Coin", "place_id": 65}]})";
  HttpReply reply = Import(json, "application/json", "?dry_run=1");
  ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 300);
  bj::object report = bj::parse(reply.body).as_object();
  EXPECT_EQ(bj::serialize(report.at("created")), R"({"places":64,"things":1,"tags":0})");
  const bj::array& refused = report.at("refused").as_array();
  // Places 65 to 4000 are 3936 refusals, and Coin adds one more.
  ASSERT_EQ(refused.size(), static_cast<size_t>(kChain - 64 + 1));
  EXPECT_EQ(refused[0].at("line").as_int64(), 65);
  EXPECT_EQ(refused[0].at("reason").as_string(),
            "the place path is deeper than 64 levels, more than a place may be nested");
  EXPECT_EQ(report.at("things").as_array()[0].at("title").as_string(), "Key");
}

}  // namespace
