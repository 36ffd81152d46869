// What each line of a file asks for, read without a database: a table of lines and outcomes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/services/importer/importer.hpp"

namespace {

namespace imp = nookery::services::importer;

// The separator goes in front of each element but the first, so an empty list gives "" and a
// single element stands alone. With "," the tags tools and office become "tools,office".
std::string Joined(const std::vector<std::string>& v, const char* sep = " / ") {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
  return out;
}

// The test turns what Parse returned into one text and compares the outcome with it as a prefix,
// so a refusal may be given by its opening words alone.
struct LineCase {
  const char* line;      // one data line under the header below
  const char* outcome;   // "thing PATH|TITLE|TAGS", "place PATH", "skip", or "refused: reason text"
};

constexpr const char* kHeader = "Tags;Title;Place Path;Description;Reminder\n";

// Each case is parsed as a file of its own, so nothing that one line does can show up in the
// result of another.
TEST(SimpleCsv, EachLineHasItsOutcome) {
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
    std::string file = std::string(kHeader) + c.line + "\n";
    auto parsed = imp::Parse(file, imp::Kind::kCsv, "Europe/Berlin");
    // A refused line does not fail the file: Parse still returns a value and lists the refusal
    // inside it. The check has to stop the test here, because the lines below dereference the
    // result.
    ASSERT_TRUE(parsed.has_value()) << c.line;
    EXPECT_EQ(parsed->format, imp::kSimpleCsv);
    // This stays as it is when refused, things and places are all empty, which is how the line
    // ";;;;" passes.
    std::string got = "skip";
    // The refusals are looked at first, so a line that was turned down shows as refused whatever
    // the other lists hold. Things come before places, so "place" means that the line gave a place
    // and no thing.
    if (!parsed->refused.empty()) {
      EXPECT_EQ(parsed->refused[0].line, 2) << c.line;
      got = "refused: " + parsed->refused[0].reason;
    } else if (!parsed->things.empty()) {
      // The place is a list of levels, and joining it again with " / " hides which separator the
      // cell used: "Flat > Shed" and "Flat / Shed" both end as "Flat / Shed". Blanks around
      // levels, title and tags must already be gone, or the joined text would differ.
      const auto& t = parsed->things[0];
      got = "thing " + Joined(t.place) + "|" + t.title + "|" + Joined(t.tags, ",");
    } else if (!parsed->places.empty()) {
      got = "place " + Joined(parsed->places[0].path);
    }
    EXPECT_TRUE(got.starts_with(c.outcome)) << "line: " << c.line << "\n got: " << got << "\nwant: " << c.outcome;
  }
}

// The three lines cover a local time, a time with an offset and a bare date. This file uses commas
// and lower-case names where the table above uses semicolons and capitals, so the separator and
// the spelling of the header are read from the file.
TEST(SimpleCsv, RemindersAreReadInTheGivenZoneUnlessTheyCarryAnOffset) {
  auto parsed = imp::Parse("title,place path,reminder\nA,Flat,2024-03-01 08:30\nB,Flat,2024-03-01T08:30:00Z\nC,Flat,2024-03-01\n",
                           imp::Kind::kCsv, "Europe/Berlin");
  ASSERT_TRUE(parsed.has_value());
  // The size is asserted, not just expected, because the lines below index three elements.
  ASSERT_EQ(parsed->things.size(), 3u);
  // A time without an offset is not converted: 08:30 stays 08:30, gains its seconds, and the zone
  // handed to Parse travels beside it.
  EXPECT_EQ(*parsed->things[0].reminder, "2024-03-01 08:30:00");
  EXPECT_EQ(parsed->things[0].reminder_zone, "Europe/Berlin");
  // "Z" becomes "+00:00". The text now fixes the moment by itself, so the zone is left empty and
  // Europe/Berlin is not applied to it.
  EXPECT_EQ(*parsed->things[1].reminder, "2024-03-01 08:30:00+00:00");
  EXPECT_EQ(parsed->things[1].reminder_zone, "");
  // A date without a time of day is given nine in the morning.
  EXPECT_EQ(*parsed->things[2].reminder, "2024-03-01 09:00:00");
}

// These faults leave no line that could be read on its own, so Parse returns an error in place of
// a result with refused lines. The texts wanted are fragments looked for anywhere in the message.
TEST(Files, ThatCannotBeReadAsAWholeAreRefusedWithASentence) {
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
    // The fault lies in the uploaded file, so the status is one for a bad request.
    EXPECT_EQ(parsed.error().http_status(), 400);
    EXPECT_NE(parsed.error().message().find(want), std::string::npos) << parsed.error().message();
  }
  // The pair type is spelled out because nested braces alone give the loop no type to deduce. A
  // JSON file has to parse, be an object and hold at least one of the three keys, and "things" has
  // to be a list.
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
  auto parsed = imp::Parse(file, imp::Kind::kJson);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->format, imp::kNookeryJson);
  // Only the jar is left of the three things; the one without a title and the pot are refused.
  ASSERT_EQ(parsed->things.size(), 1u);
  // The parent link, not the path text, gives the path: a title may hold " / ".
  EXPECT_EQ(parsed->things[0].place, (std::vector<std::string>{"Flat", "Kitchen / Pantry"}));
  // The call passes no zone; the file's own time_zone names this one.
  EXPECT_EQ(parsed->things[0].reminder_zone, "Europe/Berlin");
  ASSERT_EQ(parsed->refused.size(), 2u);
  EXPECT_EQ(parsed->refused[0].line, 9);
  EXPECT_EQ(parsed->refused[0].reason, "the title is empty");
  EXPECT_EQ(parsed->refused[1].line, 13);
  EXPECT_NE(parsed->refused[1].reason.find("\"soon\" is not a date"), std::string::npos);
  // Refused things do not keep the tags and places of the same file from being read.
  EXPECT_EQ(parsed->tags.size(), 1u);
  EXPECT_EQ(parsed->places.size(), 2u);
}

// The details a line gives its thing, in one text: "none", or the values set, or the refusal.
std::string DetailsOutcome(const nookery::Result<imp::Parsed>& parsed) {
  // The checks go from the whole file to the line to the number of things, so things[0] is read
  // only when there is exactly one.
  if (!parsed) return "error: " + parsed.error().message();
  if (!parsed->refused.empty()) return "refused: " + parsed->refused[0].reason;
  if (parsed->things.size() != 1) return "things: " + std::to_string(parsed->things.size());
  const auto& d = parsed->things[0].details;
  // No details at all is a different outcome from details that hold only defaults, so it has a
  // word of its own.
  if (!d) return "none";
  std::string out = "quantity=" + std::to_string(d->quantity);
  // Pointers to the optionals let the loop tell an absent text from an empty one without copying.
  // Their order here is the order in the output, and the expected strings below must follow it.
  const std::pair<const char*, const std::optional<std::string>*> texts[] = {
      {"unit", &d->unit},   {"purchase_date", &d->purchase_date}, {"price", &d->price},
      {"currency", &d->currency}, {"warranty_until", &d->warranty_until}, {"serial_number", &d->serial_number},
      {"model", &d->model}, {"notes", &d->notes}, {"lent_to", &d->lent_to}, {"lent_until", &d->lent_until}};
  for (auto [name, value] : texts) {
    if (*value) out += std::string(" ") + name + "=" + **value;
  }
  for (const auto& f : d->fields) out += " [" + f.name + ":" + f.value + "]";
  return out;
}

// An empty line, and a quantity of 1 with an empty field list, both give no details, while a
// quantity of 0 is kept. When only the fields cell is filled, the quantity comes out as 1.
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
  // The names mix blanks, underscores and capitals, and the first case passes only if each finds
  // its column. There are fourteen, so a case needs thirteen commas outside quotes.
  const std::string header =
      "title,place path,quantity,unit,purchase date,price,currency,warranty_until,Serial Number,model,notes,lent to,"
      "lent_until,fields\n";
  for (auto [line, want] : cases) {
    // One line per file gives DetailsOutcome the single thing it expects.
    const std::string got = DetailsOutcome(imp::Parse(header + line + "\n", imp::Kind::kCsv));
    EXPECT_TRUE(got.starts_with(want)) << "line: " << line << "\n got: " << got << "\nwant: " << want;
  }
  // In the web app's own file a text detail keeps its blanks.
  const std::string own = "kind,title,place_path,notes\nthing,Drill,Flat, dry \n";
  // The blank after the equals sign and the one at the end both come from the cell. The first case
  // of the table has the same cell and gives "notes=dry". Comparing the whole text, not a prefix,
  // makes the last blank count.
  EXPECT_EQ(DetailsOutcome(imp::Parse(own, imp::Kind::kCsv)), "quantity=1 notes= dry ");
}

// A thing_id inside the object and a null text are both accepted and leave no trace in the result,
// but an unknown key such as "colour" refuses the thing. Details that hold only a quantity of 1, a
// null unit and an empty list count as none.
TEST(Details, AJsonThingCarriesTheObjectTheDetailsRoutesAnswer) {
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
    // The case is spliced in as the last key of one thing whose place_id points at the place
    // "Flat", so only the details can be the reason for a refusal.
    const std::string file = std::string(R"({"places": [{"id": 1, "parent_id": null, "title": "Flat"}], )") +
                             R"("things": [{"title": "Drill", "place_id": 1, )" + details + "}]}";
    const std::string got = DetailsOutcome(imp::Parse(file, imp::Kind::kJson));
    EXPECT_TRUE(got.starts_with(want)) << details << "\n got: " << got << "\nwant: " << want;
  }
}

}  // namespace
