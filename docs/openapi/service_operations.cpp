// The service's own routes: health, backup, import and the web app's settings.

#include "docs/openapi/operation.hpp"

namespace nookery::docs {

namespace {

// Describes the service's own routes and also joins the operations of every area into one list.
// ServiceOperations builds its table as the other areas do, and AllOperations calls each area's
// function in turn and moves the entries into its result. This text is the long description of
// importHousehold, kept apart so that the table stays readable. The compiler joins the adjacent
// literals without adding anything, so each piece needs its own space at the break, and \n\n
// starts a new paragraph. Its limits (64 levels, two imports at once) are only stated here, so a
// change in the import must be repeated in this text.
constexpr std::string_view kImportDescription =
    "The body is the whole file. Three formats are read: the web app's JSON export (Content-Type application/json: "
    "{\"time_zone\", \"places\": [{id, parent_id, title, path}], \"things\": [{title, description, place_id, "
    "place_path, tags: [titles], reminder}], \"tags\": [{title, style}]}), the web app's CSV export (a `kind` column "
    "with place, thing and tag rows; lists joined with \" | \"), and a simple CSV as a spreadsheet writes it "
    "(Content-Type text/csv; text/plain, application/csv and application/vnd.ms-excel are taken as CSV too): a "
    "header row naming the columns in any order — `place path` (levels separated by \" / \" or \" > \"), `title`, "
    "`description`, `tags` (separated by \"|\" or \",\") and optionally `reminder` — then one thing per line; a line "
    "with only a place path makes that place. Cells may be separated by commas, semicolons or tabs; a UTF-8 "
    "byte-order mark is skipped.\n\nPlaces are matched by their path from the root and tags by their exact title: an "
    "existing one is reused, a missing one is created, so an import never duplicates a place path or a tag title. A "
    "thing is created unless its place already holds a thing of the same title (that line is refused as already "
    "recorded), so importing the same file twice adds nothing the second time. Reminder dates without an offset are "
    "read in the export's time_zone (JSON) or in the zone of the request's Timezone header (CSV; UTC without one). "
    "Photos are not part of these files and are not imported.\n\nEverything is applied in one transaction: either "
    "all accepted lines are stored or, on a database failure, none. With ?dry_run=1 the same report is answered and "
    "nothing is kept (the ids in it are then null); dry_run=0 or false, or no dry_run, keeps the import, and any other "
    "value is refused with 400. A line that cannot be imported is refused on its own and listed with its line number "
    "and the reason; the others are imported. For CSV the number is the row as a spreadsheet shows it (the header "
    "row is row 1; a cell holding a line break does not add a row), for JSON the line where the entry begins. A line "
    "that only makes a place (a place path without a title) keeps nothing else: its description, tags, reminder or "
    "details are listed under not_taken. A place path may have at most 64 levels; a deeper one is refused.\n\nAt "
    "most two imports run at once; a third is answered 429 with Retry-After.";

}  // namespace

// Returns a new vector on each call, like the other area functions. Only getHealth sets open here,
// so it alone is described as reachable without a token; the other entries keep the default false,
// getPublicSettings included.
std::vector<Operation> ServiceOperations() {
  // The backup's 200 answer fills the fourth field, media, with application/gzip in place of the
  // default application/json; its 500 keeps the default because the error is JSON. importHousehold
  // spells out its own Timezone parameter instead of using kTimezone, since there the header says
  // how CSV reminder dates are read, not how the answer's dates are written.
  return {
      {.id = "getHealth",
       .tag = "operations",
       .summary = "Whether the service reaches its database",
       .description = "For load balancers and monitors: no token, never cached (Cache-Control: no-store). Each call "
                      "makes a database round trip on a connection of its own, apart from the pool, so it answers "
                      "while the pool is exhausted; a database that does not answer within 1 s is reported "
                      "unreachable. HEAD answers the same without a body.",
       .answers = {{200, "Health", "The database answered."},
                   {503, "Health", "The database did not answer within 1 s, or could not be reached."}},
       .open = true},
      {.id = "getBackup",
       .tag = "backup",
       .summary = "Download a full backup (database and photos)",
       .description = "Makes the same archive as `nookery-admin backup` (a gzip-compressed tar holding manifest.json, "
                      "manifest.sig, data/TABLE.copy and files/...) and sends it as a download, named "
                      "nookery-YYYYMMDD-HHMMSS.tar.gz in Content-Disposition. Nothing is kept on the server. "
                      "`nookery-admin restore FILE` puts it back.",
       .answers = {{200, R"({"type":"string","format":"binary"})", "The archive", "application/gzip"},
                   {500, kError, "The backup could not be made."}}},
      {.id = "importHousehold",
       .tag = "import",
       .summary = "Import places, things and tags from a file",
       .description = kImportDescription,
       .body = {{"text/csv", R"({"type":"string"})"}, {"application/json", R"({"type":"object"})"}},
       .parameters = {{"dry_run", "query", R"({"type":"string","enum":["1","true","0","false"]})", false,
                       "1 or true: answer the report without keeping anything; 0 or false: keep the import, as "
                       "without it."},
                      {"Timezone", "header", R"({"type":"string"})", false,
                       "IANA zone of CSV reminder dates that carry no offset."}},
       .answers = {{200, "ImportReport", "The file was read; the report says what was created and which lines were "
                                         "refused."},
                   {400, kError,
                    "The file cannot be read as a whole (wrong Content-Type, empty, not JSON, no header row, no title "
                    "or place path column, a quote never closed), or dry_run is neither 1, true, 0 nor false. Nothing "
                    "is changed."},
                   {413, kError, "The body is over 4 MiB; use nookery-admin import FILE for larger files."},
                   {429, kError, "Two imports are running already; send the file again after Retry-After seconds."}}},
      {.id = "getPublicSettings",
       .tag = "webapp",
       .summary = "Settings the web app needs: the address printed labels open",
       .description = "public_url is the PUBLIC_URL setting: the address by which the household reaches the app, "
                      "which the QR codes of printed labels point at. It is empty when unset; the app then uses its "
                      "own address.",
       .answers = {{200, "PublicSettings", "The settings."}}},
  };
}

// Collects the entries in the order of the list below, and in table order within each area.
// Identifiers are not compared, so two entries with the same id would both be in the result.
std::vector<Operation> AllOperations() {
  std::vector<Operation> all;
  // The braced list becomes an initializer_list of function pointers, which works only while every
  // function has the same signature. A new area must be added here as well as declared in
  // operation.hpp, or its operations stay out of the result.
  for (auto part : {AuthOperations, PlaceOperations, ThingOperations, ImageOperations, TagOperations,
                    ReminderOperations, SearchOperations, DetailsOperations, ServiceOperations}) {
    // The vector returned by part() lives until the inner loop ends, and nobody else holds it, so
    // its entries can be moved from. The move hands over the body, parameters and answers vectors
    // without copying them; the string views are simply copied and still point at the same
    // literals.
    for (Operation& op : part()) all.push_back(std::move(op));
  }
  return all;
}

}  // namespace nookery::docs
