// How the API document describes the bodies of the service's own routes: the health answer, the
// web app's settings and the import report.

#include "internal/dto/schema.hpp"

namespace nookery::dto::schema {

// Each entry gives a record's name, description and properties; `json` stays empty and `closed`
// stays true, so a key added to one of these answers must be added here too. Records refer to each
// other by name inside type strings ("ImportCounts", "RefusedLine[]"), so renaming one means
// changing the strings that mention it as well.
std::vector<Record> ServiceRecords() {
  // A property with just a key and a type gets kPlain: its key is always written and is not null.
  // The ids marked kNullable keep their key in a dry run and carry null. Types beginning with a
  // brace are raw JSON Schema, used here for fixed word lists, so a new status or format word has
  // to join its enum.
  return {
      {"Health", "",
       {{"status", R"({"type":"string","enum":["ok","unavailable"]})"},
        {"database", R"({"type":"string","enum":["ok","unreachable"]})"}}},
      {"PublicSettings", "",
       {{"public_url", "string", kPlain, "The PUBLIC_URL setting; empty when unset."}}},
      {"ImportCounts", "", {{"places", "count"}, {"things", "count"}, {"tags", "count"}}},
      {"ImportedPlace", "", {{"id", "integer", kNullable, "null in a dry run."}, {"path", "string"}}},
      {"ImportedThing", "",
       {{"id", "integer", kNullable, "null in a dry run."}, {"line", "count"}, {"title", "string"}, {"place", "string"}}},
      {"ImportedTag", "", {{"id", "integer", kNullable, "null in a dry run."}, {"title", "string"}}},
      {"RefusedLine", "",
       {{"line", "count", kPlain,
         "CSV: the row as a spreadsheet shows it (the header row is row 1). JSON: the line where the entry begins."},
        {"reason", "string"}}},
      {"ImportReport", "What an import created, and every refused line with its reason.",
       {{"format", R"({"type":"string","enum":["nookery-json","nookery-csv","simple-csv"]})"},
        {"dry_run", "boolean"},
        {"lines", "count", kPlain, "Entries read (CSV lines after the header that are not blank, JSON entries)."},
        {"created", "ImportCounts"},
        {"refused_count", "count"},
        {"places", "ImportedPlace[]"},
        {"things", "ImportedThing[]"},
        {"tags", "ImportedTag[]"},
        {"refused", "RefusedLine[]"},
        {"not_taken", "RefusedLine[]", kPlain,
         "Lines that were imported in part, and what of them was not taken (a line that only makes a place keeps "
         "no description, tags, reminder or details)."}}},
  };
}

}  // namespace nookery::dto::schema
