// What each line of a file asks for, read without a database: a table of lines and outcomes.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/services/importer/importer.hpp"

namespace {

namespace imp = nookery::services::importer;

// The tests feed short texts to the parser and compare what it read from them, so no service or
// database is needed. Many of them boil the result down to one line of text, which lets a table
// hold an input beside its expected outcome. Where they do, refusals are looked at first, then
// things, then places, because a refused line gives neither of the others. Further down, reading
// in batches is measured against reading the file whole, and the last test builds a report by hand
// and checks the JSON written from it.
std::string Joined(const std::vector<std::string>& v, const char* sep = " / ") {
  std::string out;
  // An empty list gives an empty text, so a thing without tags ends right after the last bar.
  for (size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
  return out;
}

// The outcome is matched as a beginning, so a long reason may be cut short in the table.
struct LineCase {
  const char* line;      // one data line under the header below
  const char* outcome;   // "thing PATH|TITLE|TAGS", "place PATH", "skip", or "refused: reason text"
};

// Semicolons separate the cells here, so a comma inside the tags cell is free to separate tags.
// The names are in mixed case and in no particular order, since columns are found by name.
constexpr const char* kHeader = "Tags;Title;Place Path;Description;Reminder\n";

TEST(SimpleCsv, EachLineHasItsOutcome) {
  // A few rows differ in one detail that decides the outcome. 2024 is a leap year, so 29 February
  // is a date and 30 February is not. The row ending in a;b;c has six cells for five columns. A
  // line with a path but no title makes a place, one with a title but no path is refused, and an
  // empty one is passed over without a word.
  const LineCase cases[] = {
      {"tools|office;Scissors;Flat / Kitchen / Drawer;red;", "thing Flat / Kitchen / Drawer|Scissors|tools,office"},
      {"tools, garden ;Spade;Flat > Shed;;", "thing Flat / Shed|Spade|tools,garden"},
      {";  Hammer  ; Flat /  Cellar ;;", "thing Flat / Cellar|Hammer|"},
      {";Box of screws;Flat / Kitchen / Drawer > Tray;;", "thing Flat / Kitchen / Drawer / Tray|Box of screws|"},
      {";;Flat / Attic;;", "place Flat / Attic"},
      {";;;;", "skip"},
      {";Lamp;;;", "refused: the thing names no place"},
      {";Lamp;Flat /  / Box;;", "refused: the place path has an empty level"},
      {";Lamp;Flat;;2024-02-30 10:00", "refused: the reminder \"2024-02-30 10:00\" is not a date"},
      {";Lamp;Flat;;tomorrow", "refused: the reminder \"tomorrow\" is not a date"},
      {";Lamp;Flat;;2024-02-29 10:00", "thing Flat|Lamp|"},
      {";Lamp;Flat;;2024-02-29T10:00:00+01:00", "thing Flat|Lamp|"},
      {";La\xffmp;Flat;;", "refused: the title is not UTF-8 text"},
      {";Lamp;Flat;a;b;c", "refused: the line has 6 cells but the header names 5 columns"},
      {";'=SUM(A1);Flat;;", "thing Flat|=SUM(A1)|"},
      {";\"Two\nlines\";Flat;;", "thing Flat|Two\nlines|"},
  };
  for (const LineCase& c : cases) {
    // Each case is a file of its own, so the data line is always row 2.
    std::string file = std::string(kHeader) + c.line + "\n";
    auto parsed = imp::Parse(file, imp::Kind::kCsv, "Europe/Berlin");
    // A line that is refused does not make the file fail: the parse succeeds and lists the
    // refusal.
    ASSERT_TRUE(parsed.has_value()) << c.line;
    EXPECT_EQ(parsed->format, imp::kSimpleCsv);
    // Stays as it is when the line left nothing in any of the lists.
    std::string got = "skip";
    if (!parsed->refused.empty()) {
      EXPECT_EQ(parsed->refused[0].line, 2) << c.line;
      got = "refused: " + parsed->refused[0].reason;
    } else if (!parsed->things.empty()) {
      const auto& t = parsed->things[0];
      got = "thing " + Joined(t.place) + "|" + t.title + "|" + Joined(t.tags, ",");
    } else if (!parsed->places.empty()) {
      got = "place " + Joined(parsed->places[0].path);
    }
    EXPECT_TRUE(got.starts_with(c.outcome)) << "line: " << c.line << "\n got: " << got << "\nwant: " << c.outcome;
  }
}

TEST(SimpleCsv, RemindersAreReadInTheGivenZoneUnlessTheyCarryAnOffset) {
  // Three ways to write a reminder: a local time, a time with its own offset, and a bare date.
  auto parsed = imp::Parse("title,place path,reminder\nA,Flat,2024-03-01 08:30\nB,Flat,2024-03-01T08:30:00Z\nC,Flat,2024-03-01\n",
                           imp::Kind::kCsv, "Europe/Berlin");
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->things.size(), 3u);
  // The local time is kept as text with seconds added and not converted; the zone travels beside
  // it in its own field.
  EXPECT_EQ(*parsed->things[0].reminder, "2024-03-01 08:30:00");
  EXPECT_EQ(parsed->things[0].reminder_zone, "Europe/Berlin");
  EXPECT_EQ(*parsed->things[1].reminder, "2024-03-01 08:30:00+00:00");
  // The time was given with Z, so the text already ends in +00:00 and an empty zone says that none
  // is to be applied.
  EXPECT_EQ(parsed->things[1].reminder_zone, "");
  // A date without a time is set to nine in the morning.
  EXPECT_EQ(*parsed->things[2].reminder, "2024-03-01 09:00:00");
}

TEST(Files, ThatCannotBeReadAsAWholeAreRefusedWithASentence) {
  // Column names are compared without regard to case, so title and Title count as the same column
  // twice. For the quote that never closes, the message names the row where it opens and not the
  // end of the file, where the reader finds out.
  const std::pair<const char*, const char*> cases[] = {
      {"", "the file is empty"},
      {"\n\n", "the file is empty"},
      {"name,place path\nx,y\n", "has no title column"},
      {"title,description\nx,y\n", "has no \"place path\" column"},
      {"title,Title,place path\n", "names the column \"title\" twice"},
      {"title,place path\n\"never closed,Flat\nmore,Flat\n", "line 2: a quoted cell is never closed"},
  };
  for (auto [file, want] : cases) {
    auto parsed = imp::Parse(file, imp::Kind::kCsv);
    ASSERT_FALSE(parsed.has_value()) << file;
    EXPECT_EQ(parsed.error().http_status(), 400);
    // Only a part of the sentence is compared, which leaves its other words free to change.
    EXPECT_NE(parsed.error().message().find(want), std::string::npos) << parsed.error().message();
  }
  // The type is spelled out because a loop cannot deduce one from a braced list of braced pairs.
  // The texts fail at different depths: no JSON at all, JSON of the wrong shape, an object without
  // a known list, and a known name that holds no list.
  for (auto [file, want] : std::initializer_list<std::pair<const char*, const char*>>{
           {"{\"places\": [", "the file is not JSON"},
           {"[1,2]", "not an object"},
           {"{\"exported_at\": \"x\"}", "none of places, things and tags"},
           {"{\"things\": {}}", "\"things\" is not a list"}}) {
    auto parsed = imp::Parse(file, imp::Kind::kJson);
    ASSERT_FALSE(parsed.has_value()) << file;
    EXPECT_NE(parsed.error().message().find(want), std::string::npos) << parsed.error().message();
  }
}

TEST(NookeryJson, RefusedEntriesNameTheLineWhereTheyBegin) {
  const char* file = R"({
  "time_zone": "Europe/Berlin",
  "places": [
    {"id": 1, "parent_id": null, "title": "Flat"},
    {"id": 2, "parent_id": 1, "title": "Kitchen / Pantry"}
  ],
  "things": [
    {"title": "Jar", "place_id": 2, "tags": ["food", "glass"], "reminder": "2024-02-01 09:00:00"},
    {
      "title": "",
      "place_id": 2
    },
    {"title": "Pot", "place_path": "Flat", "reminder": "soon"}
  ],
  "tags": [{"title": "food", "style": "green"}]
})";
  // No zone is passed, so the one checked below can only come from the file.
  auto parsed = imp::Parse(file, imp::Kind::kJson);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->format, imp::kNookeryJson);
  // Only Jar is left; the other two entries are refused one by one without spoiling the file.
  ASSERT_EQ(parsed->things.size(), 1u);
  // The parent link, not the path text, gives the path: a title may hold " / ".
  EXPECT_EQ(parsed->things[0].place, (std::vector<std::string>{"Flat", "Kitchen / Pantry"}));
  EXPECT_EQ(parsed->things[0].reminder_zone, "Europe/Berlin");
  ASSERT_EQ(parsed->refused.size(), 2u);
  EXPECT_EQ(parsed->refused[0].line, 9);
  EXPECT_EQ(parsed->refused[0].reason, "the title is empty");
  // Pot names its place by path instead of by id, and its reminder is what gets it refused.
  EXPECT_EQ(parsed->refused[1].line, 13);
  EXPECT_NE(parsed->refused[1].reason.find("\"soon\" is not a date"), std::string::npos);
  EXPECT_EQ(parsed->tags.size(), 1u);
  EXPECT_EQ(parsed->places.size(), 2u);
}

// The details a line gives its thing, in one text: "none", or the values set, or the refusal.
std::string DetailsOutcome(const nookery::Result<imp::Parsed>& parsed) {
  if (!parsed) return "error: " + parsed.error().message();
  // Asked before the number of things, since a refused line leaves none and would read as "things:
  // 0".
  if (!parsed->refused.empty()) return "refused: " + parsed->refused[0].reason;
  if (parsed->things.size() != 1) return "things: " + std::to_string(parsed->things.size());
  const auto& d = parsed->things[0].details;
  // A thing without details differs from one with quantity 1 and nothing else to show, which would
  // read "quantity=1".
  if (!d) return "none";
  std::string out = "quantity=" + std::to_string(d->quantity);
  // Pointers to the optional members, so that the loop can skip those without a value. A detail
  // that was not given therefore leaves no trace in the text.
  const std::pair<const char*, const std::optional<std::string>*> texts[] = {
      {"unit", &d->unit},   {"purchase_date", &d->purchase_date}, {"price", &d->price},
      {"currency", &d->currency}, {"warranty_until", &d->warranty_until}, {"serial_number", &d->serial_number},
      {"model", &d->model}, {"notes", &d->notes}, {"lent_to", &d->lent_to}, {"lent_until", &d->lent_until}};
  for (auto [name, value] : texts) {
    // The first star follows the pointer, the second takes the text out of the optional.
    if (*value) out += std::string(" ") + name + "=" + **value;
  }
  for (const auto& f : d->fields) out += " [" + f.name + ":" + f.value + "]";
  return out;
}

// A quantity of 1 with an empty list of fields says nothing beyond the default and counts as no
// details, while 0 is a value worth keeping. In '-1 the apostrophe comes off first and the number
// behind it is then refused as negative.
TEST(Details, EachCsvLineGivesItsThingDetailsOrIsRefusedByTheDetailsRules) {
  // Both CSV kinds name the detail columns the same way; only the web app's keeps texts as written.
  const std::pair<const char*, const char*> cases[] = {
      {"Drill,Flat,2,pc,2023-11-05,1299.90,EUR,2025-11-05,SN-1,X2, dry ,Anna,2024-06-01,", "quantity=2 unit=pc "
       "purchase_date=2023-11-05 price=1299.90 currency=EUR warranty_until=2025-11-05 serial_number=SN-1 model=X2 "
       "notes=dry lent_to=Anna lent_until=2024-06-01"},
      {"Drill,Flat,,,,,,,,,,,,\"[{\"\"name\"\":\"\"Цвет, тон\"\",\"\"value\"\":\"\"синий\"\"}]\"",
       "quantity=1 [Цвет, тон:синий]"},
      {"Drill,Flat,,,,,,,,,,,,", "none"},
      {"Drill,Flat,1,,,,,,,,,,,[]", "none"},
      {"Drill,Flat,0,,,,,,,,,,,", "quantity=0"},
      {"Drill,Flat,two,,,,,,,,,,,", "refused: \"quantity\" must be a whole number of 0 or more."},
      {"Drill,Flat,'-1,,,,,,,,,,,", "refused: \"quantity\" must be a whole number of 0 or more."},
      {"Drill,Flat,,,,\"12,50\",,,,,,,,", "refused: \"price\" must be a decimal number"},
      {"Drill,Flat,,,,,eur,,,,,,,", "refused: \"currency\" must be a three-letter ISO 4217 code"},
      {"Drill,Flat,,,,,,2025-02-29,,,,,,", "refused: \"warranty_until\" must be a date written as YYYY-MM-DD"},
      {"Drill,Flat,,,,,,,,,,,01.06.2024,", "refused: \"lent_until\" must be a date written as YYYY-MM-DD"},
      {"Drill,Flat,,,,,,,,,,,,colour=blue", "refused: the fields cell is not JSON"},
      {"Drill,Flat,,,,,,,,,,,,{}", "refused: \"fields\" must be a list"},
      {"Drill,Flat,,,,,,,,,,,,\"[{\"\"value\"\":\"\"x\"\"}]\"", "refused: \"fields[0].name\" must not be empty."},
      {"Drill,Flat,,,,,,,,,\xff,,,", "refused: the notes cell is not UTF-8 text"},
  };
  // The names are written with blanks, underscores and capitals in turn, and each must still find
  // its detail. There are fourteen columns, so a data row needs thirteen commas outside its
  // quotes.
  const std::string header =
      "title,place path,quantity,unit,purchase date,price,currency,warranty_until,Serial Number,model,notes,lent to,"
      "lent_until,fields\n";
  for (auto [line, want] : cases) {
    const std::string got = DetailsOutcome(imp::Parse(header + line + "\n", imp::Kind::kCsv));
    // Compared as a beginning, because some expected refusals give only the first part of the
    // sentence.
    EXPECT_TRUE(got.starts_with(want)) << "line: " << line << "\n got: " << got << "\nwant: " << want;
  }
  // In the web app's own file a text detail keeps its blanks.
  const std::string own = "kind,title,place_path,notes\nthing,Drill,Flat, dry \n";
  // The kind column marks the file as the web app's own. It has no quantity column, so the notes
  // alone bring the details into being and the quantity falls back to 1.
  EXPECT_EQ(DetailsOutcome(imp::Parse(own, imp::Kind::kCsv)), "quantity=1 notes= dry ");
}

TEST(Details, AJsonThingCarriesTheObjectTheDetailsRoutesAnswer) {
  // The object may carry thing_id, which is read past, and null for a detail without a value. A
  // name that is no detail is refused and not dropped, so a misspelt one does not get lost
  // unnoticed.
  const std::pair<const char*, const char*> cases[] = {
      {R"("details": {"thing_id": 10, "quantity": 3, "price": "5", "currency": "RUB", "fields": [{"name": "a", "value": "b"}]})",
       "quantity=3 price=5 currency=RUB [a:b]"},
      {R"("details": {"quantity": 3, "price": "5", "currency": "RUB", "lent_to": null, "fields": [{"name": "a", "value": "b"}]})",
       "quantity=3 price=5 currency=RUB [a:b]"},
      {R"("details": {"quantity": 1, "unit": null, "fields": []})", "none"},
      {R"("details": null)", "none"},
      {R"("details": [1])", "refused: the details are not an object"},
      {R"("details": {"colour": "red"})", "refused: \"colour\" is not a detail of a thing."},
      {R"("details": {"quantity": -2})", "refused: \"quantity\" must be a whole number of 0 or more."},
  };
  for (auto [details, want] : cases) {
    // The case is pasted in as the last member of the thing, which is why each one begins with its
    // own "details" key.
    const std::string file = std::string(R"({"places": [{"id": 1, "parent_id": null, "title": "Flat"}], )") +
                             R"("things": [{"title": "Drill", "place_id": 1, )" + details + "}]}";
    const std::string got = DetailsOutcome(imp::Parse(file, imp::Kind::kJson));
    EXPECT_TRUE(got.starts_with(want)) << details << "\n got: " << got << "\nwant: " << want;
  }
}

// A path of `levels` titles joined with `separator`.
std::string DeepPath(size_t levels, const char* separator, const std::string& title = "Box") {
  // The number after each title keeps the levels apart: three levels joined with " / " give "Box0
  // / Box1 / Box2".
  std::string out;
  for (size_t i = 0; i < levels; ++i) out += (i ? separator : "") + title + std::to_string(i);
  return out;
}

TEST(PlacePaths, HaveAtMostSixtyFourLevelsInEveryFormat) {
  constexpr const char* kTooDeep = "the place path is deeper than 64 levels, more than a place may be nested";
  // The file is a std::string because its path is put together while the table is built.
  struct DeepCase {
    std::string file;
    const char* outcome;  // "thing N", "place N" (levels of the path), or the refusal
  };
  // The limit holds for the path as a whole, whichever separators it uses: 33 levels joined with
  // ">" and 32 more after a "/" make 65. Without blanks around it a slash is part of the title, so
  // 5000 pieces joined that way are a single level. In the rows with kind place, the path already
  // ends in the place's own title, so Box63 is level 64 and not 65.
  const DeepCase cases[] = {
      {"title,place path\nKey," + DeepPath(64, " / ") + "\n", "thing 64"},
      {"title,place path\nKey," + DeepPath(65, " / ") + "\n", kTooDeep},
      {"title,place path\nKey," + DeepPath(64, " > ") + "\n", "thing 64"},
      {"title,place path\nKey," + DeepPath(33, " > ") + " / " + DeepPath(32, " > ") + "\n", kTooDeep},
      {"title,place path\n," + DeepPath(64, " / ") + "\n", "place 64"},
      {"title,place path\n," + DeepPath(65, " / ") + "\n", kTooDeep},
      // One line of 32 KB, the size that once took half a gigabyte.
      {"title,place path\nKey," + DeepPath(5000, "/", "b") + "\n", "thing 1"},
      {"title,place path\nKey," + DeepPath(5000, " / ", "") + "\n", kTooDeep},
      {"kind,title,place_path\nplace,Box63," + DeepPath(64, " / ") + "\n", "place 64"},
      {"kind,title,place_path\nplace,Box64," + DeepPath(65, " / ") + "\n", kTooDeep},
      {"kind,title,place_path\nthing,Key," + DeepPath(65, " / ") + "\n", kTooDeep},
  };
  for (const DeepCase& c : cases) {
    auto parsed = imp::Parse(c.file, imp::Kind::kCsv);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    std::string got = "nothing";
    if (!parsed->refused.empty()) got = parsed->refused[0].reason;
    else if (!parsed->things.empty()) got = "thing " + std::to_string(parsed->things[0].place.size());
    else if (!parsed->places.empty()) got = "place " + std::to_string(parsed->places[0].path.size());
    // The whole text must match here, and the message shows only the start of the file, as some
    // paths run to thousands of levels.
    EXPECT_EQ(got, c.outcome) << c.file.substr(0, 80);
  }
}

TEST(CsvRows, AreNumberedAsASpreadsheetShowsThemWhateverTheCellsHold) {
  // The line without a place is the one to be refused, and its number shows how the rows before it
  // were counted.
  struct RowCase {
    const char* file;
    int row;  // of the one refused line
  };
  // A break inside quotes does not start a new row. In the third case the rows are the header, A
  // over three lines, B over two, and Lamp, which gives 4 although Lamp stands on the seventh line
  // of the text.
  const RowCase cases[] = {
      {"title,place path\nLamp,\n", 2},
      {"title,description,place path\nA,\"two\nlines\",Flat\nLamp,,\n", 3},
      {"title,description,place path\r\nA,\"three\r\nlines\r\nhere\",Flat\r\nB,\"x\ny\",Flat\r\nLamp,,\r\n", 4},
      {"\ntitle,place path\n\nLamp,\n", 4},  // blank rows are rows too
      {"title,place path,description\nKey,Flat,\"only\na note\"\nLamp,,\n", 3},
  };
  for (const RowCase& c : cases) {
    auto parsed = imp::Parse(c.file, imp::Kind::kCsv);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    // Exactly one, so that the number checked next can belong to no other line.
    ASSERT_EQ(parsed->refused.size(), 1u) << c.file;
    EXPECT_EQ(parsed->refused[0].line, c.row) << c.file;
  }
  auto unclosed = imp::Parse("title,description,place path\nA,\"x\ny\",Flat\nB,\"never closed,Flat\n", imp::Kind::kCsv);
  ASSERT_FALSE(unclosed.has_value());
  EXPECT_NE(unclosed.error().message().find("line 3: a quoted cell is never closed"), std::string::npos)
      << unclosed.error().message();
}

TEST(SimpleCsv, ALineThatOnlyMakesAPlaceNamesWhatItDidNotTake) {
  // A cell of nothing but blanks counts as empty and is not reported. The sentence follows the
  // number of columns dropped: one gives "it was", several give "they were", with "and" before the
  // last. The path is written back with "/" even where the file used ">".
  const std::pair<const char*, const char*> cases[] = {
      {",Flat / Attic,,,,", ""},
      {",Flat / Attic,  ,,,", ""},
      {",Flat / Attic,empty boxes,,,", "the place \"Flat / Attic\" was made, but a place has no description, so it was "
                                       "not taken (give the line a title to make a thing of it)"},
      {",Flat / Attic,,winter,2024-01-01,", "the place \"Flat / Attic\" was made, but a place has no tags and reminder, so "
                                          "they were not taken (give the line a title to make a thing of it)"},
      {",Flat > Attic,a,b,,3", "the place \"Flat / Attic\" was made, but a place has no description, tags and quantity, "
                               "so they were not taken (give the line a title to make a thing of it)"},
  };
  for (auto [line, want] : cases) {
    auto parsed = imp::Parse(std::string("title,place path,description,tags,reminder,quantity\n") + line + "\n",
                             imp::Kind::kCsv);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->places.size(), 1u) << line;
    // Losing a cell is no refusal, because the place itself was made.
    EXPECT_TRUE(parsed->refused.empty()) << line;
    // No entry at all is written as an empty text, which is what the first two cases expect.
    const std::string got = parsed->not_taken.empty() ? "" : parsed->not_taken[0].reason;
    EXPECT_EQ(got, want) << line;
    if (!parsed->not_taken.empty()) EXPECT_EQ(parsed->not_taken[0].line, 2);
  }
}

// One apostrophe comes off if what follows the leading apostrophes is a character that could start
// a formula, here =, +, -, @ or a tab. So '=1+1 becomes =1+1 and ''=x becomes '=x, while 'plain
// and a lone apostrophe stay as they are. Taking one off in each case would damage titles that
// really begin with it.
TEST(NookeryCsv, TakesOffExactlyTheApostropheTheExportPutBeforeAFormula) {
  // Each title as the web app's csvCell writes it (frontend/tests/export.test.ts holds the same table).
  const std::pair<const char*, const char*> cases[] = {
      {"=1+1", "'=1+1"},  {"'=x", "''=x"},     {"''=x", "'''=x"},    {"+49 123", "'+49 123"},
      {"-", "'-"},        {"@home", "'@home"}, {"'plain", "'plain"}, {"'", "'"},
      {"plain", "plain"}, {"a'=b", "a'=b"},    {"'\t", "\"''\t\""},
  };
  for (auto [title, cell] : cases) {
    // The kind column makes the reader take this for the web app's export, where cells are kept as
    // written; the title that ends in a tab relies on that.
    auto parsed = imp::Parse(std::string("kind,title,place_path\nthing,") + cell + ",Flat\n", imp::Kind::kCsv);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->things.size(), 1u) << cell;
    EXPECT_EQ(parsed->things[0].title, title) << cell;
  }
}

// Each entry a reading gave, with its line, in the order read.
std::string Outline(const imp::Parsed& b) {
  std::string out;
  // Each item begins with a blank, which the batch test uses to take the text apart again.
  for (const auto& p : b.places) out += " place@" + std::to_string(p.line) + ":" + Joined(p.path);
  for (const auto& t : b.tags) out += " tag@" + std::to_string(t.line) + ":" + t.title;
  for (const auto& t : b.things) out += " thing@" + std::to_string(t.line) + ":" + t.title;
  for (const auto& r : b.refused) out += " refused@" + std::to_string(r.line);
  return out;
}

TEST(Batches, HoldAtMostTheirSizeAndTogetherWhatTheWholeFileHolds) {
  // Each file mixes places, things and a tag and has a refused entry in the middle, so small
  // batches begin and end between different kinds. In the JSON file Box refers to its parent by
  // id, and with batches of one the parent was read in an earlier batch.
  const std::pair<const char*, imp::Kind> files[] = {
      {"kind,title,place_path\nplace,Flat,Flat\nthing,A,Flat\n\nthing,,Flat\nthing,B,Flat\ntag,t,\nthing,C,Flat\n",
       imp::Kind::kCsv},
      {R"({"places": [{"id": 1, "parent_id": null, "title": "Flat"}, {"id": 2, "parent_id": 1, "title": "Box"}],
 "things": [{"title": "A", "place_id": 2}, {"title": ""}, {"title": "B", "place_id": 1}],
 "tags": [{"title": "t"}]})",
       imp::Kind::kJson},
  };
  for (auto [file, kind] : files) {
    auto whole = imp::Parse(file, kind);
    ASSERT_TRUE(whole.has_value());
    // One entry per batch of one: the whole file's entries in its order.
    std::vector<std::string> want_each;
    {
      // With batches of one, each call yields one entry, and in that order they become the
      // yardstick for the larger sizes. Returning nullopt reports no error, so the reading goes
      // on.
      auto error = imp::ParseInBatches(file, kind, "UTC", 1, [&](imp::Parsed& b) -> nookery::MaybeError {
        EXPECT_LE(b.entries, 1);
        // A batch may hold no entry, and it must not add an empty text that would shift the ones
        // after it.
        if (b.entries > 0) want_each.push_back(Outline(b));
        return std::nullopt;
      });
      ASSERT_FALSE(error.has_value());
    }
    EXPECT_EQ(static_cast<int>(want_each.size()), whole->entries);
    // 2 and 3 cut the files at different points, and 100 is more than either holds, so everything
    // comes in one batch.
    for (size_t size : {2, 3, 100}) {
      int entries = 0;
      std::string got, want;
      // The index in want_each where the current batch begins.
      size_t taken = 0;
      auto error = imp::ParseInBatches(file, kind, "UTC", size, [&](imp::Parsed& b) -> nookery::MaybeError {
        EXPECT_LE(static_cast<size_t>(b.entries), size);
        // Within a batch the items come by kind; the batch holds exactly the next entries.
        std::string expected;
        // With a size of 2 the second batch starts at 2 and must hold want_each[2] and
        // want_each[3].
        for (int i = 0; i < b.entries; ++i) expected += want_each[taken + i];
        // Outline goes by kind, while the expected text follows the file, so both are cut at the
        // blanks and sorted before they are compared. A path such as "Flat / Box" falls into three
        // pieces, but does so on both sides.
        auto sorted = [](const std::string& text) {
          std::vector<std::string> parts;
          for (size_t at = 0; at < text.size();) {
            // The search starts one further on, past the blank that opens the item. Without a next
            // blank the length becomes huge, and substr stops at the end of the text.
            size_t next = text.find(' ', at + 1);
            parts.push_back(text.substr(at, next - at));
            at = next == std::string::npos ? text.size() : next;
          }
          std::sort(parts.begin(), parts.end());
          std::string out;
          for (auto& p : parts) out += p;
          return out;
        };
        EXPECT_EQ(sorted(Outline(b)), sorted(expected)) << "batch size " << size;
        // Moved on only after the comparison, which still needs the start of this batch.
        taken += static_cast<size_t>(b.entries);
        entries += b.entries;
        return std::nullopt;
      });
      ASSERT_FALSE(error.has_value());
      // Each batch could match and the reading still stop too early; the total is what shows that.
      EXPECT_EQ(entries, whole->entries) << "batch size " << size;
    }
  }
}

TEST(Report, ListsSpanningManyBlocksAreWrittenWholeAndTheSameWhetherGivenUpOrNot) {
  imp::Report report;
  report.format = "simple-csv";
  constexpr int kThings = 40000;  // about 2.5 MB of entries: several blocks
  for (int i = 0; i < kThings; ++i) {
    // Entries are handed over as finished JSON text, so the report only has to string them
    // together. Parsing the result below would fail on a comma lost or doubled where two blocks
    // meet.
    report.things.Add("{\"id\":" + std::to_string(i) + ",\"line\":" + std::to_string(i + 2) +
                      ",\"title\":\"thing number " + std::to_string(i) + "\",\"place\":\"Flat\"}");
    // Taken at i = 0, 3, 6 and so on up to 39999, which makes 13334 entries.
    if (i % 3 == 0) report.refused.Add("{\"line\":" + std::to_string(i + 2) + ",\"reason\":\"x\"}");
  }
  // Set by hand because the number of things created is a counter of its own and not the length of
  // the list.
  report.things_made = kThings;
  // This call leaves the report whole, so it has to come before the one that gives it up.
  const std::string kept = imp::ToJson(report);
  const std::string given_up = imp::ToJson(std::move(report));
  EXPECT_EQ(kept, given_up);
  // Looks at the report after the move on purpose: its list must have been emptied by the writing.
  EXPECT_TRUE(report.things.empty());
  boost::json::error_code ec;
  boost::json::value doc = boost::json::parse(kept, ec);
  ASSERT_FALSE(ec) << ec.message();
  const auto& things = doc.at("things").as_array();
  ASSERT_EQ(things.size(), static_cast<size_t>(kThings));
  for (int i = 0; i < kThings; ++i) {
    // An assertion, so that the first wrong entry ends the test instead of thousands of them
    // filling the output.
    ASSERT_EQ(things[i].at("id").as_int64(), i);
    ASSERT_EQ(things[i].at("title").as_string(), "thing number " + std::to_string(i));
  }
  // Adding 2 before the division rounds up: 40002 / 3 is 13334, where 40000 / 3 would give 13333.
  EXPECT_EQ(doc.at("refused").as_array().size(), static_cast<size_t>((kThings + 2) / 3));
  EXPECT_EQ(doc.at("refused_count").as_int64(), (kThings + 2) / 3);
  EXPECT_EQ(doc.at("created").at("things").as_int64(), kThings);
}

}  // namespace
