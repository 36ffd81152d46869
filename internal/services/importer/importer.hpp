#pragma once
// Import of a household from a file: the web app's own JSON and CSV exports, and a simple CSV
// that a spreadsheet writes (columns "place path", "title", "description", "tags", in any order).
//
//   Parse(text, kind, zone) -> Parsed   what each line asks for, or the lines refused and why
//   Apply(tx, parsed)       -> Report   creates what is missing inside the caller's transaction
//   Import(tx, text, ...)   -> Report   both, a batch of lines at a time, for files of any size
//   ToJson(report)                      the report as the API answers it
//
// Places are found by their path from the root and tags by their title: an existing one is
// reused, a missing one created, so importing never duplicates either. A thing is created unless
// its place already holds a thing of the same title (the line is then refused), which makes a
// second import of the same file change nothing. A thing's details (quantity, price, warranty,
// lending, own fields, ...) come with it: in JSON as the object the details routes answer, in CSV
// as one column per detail with the own fields as JSON text. Photos are not carried.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/models/details.hpp"
#include "internal/services/db/db.hpp"

namespace nookery::services::importer {

enum class Kind { kJson, kCsv };

// The file's format as Parse recognised it.
inline constexpr std::string_view kNookeryJson = "nookery-json";
inline constexpr std::string_view kNookeryCsv = "nookery-csv";
inline constexpr std::string_view kSimpleCsv = "simple-csv";

// The style of a tag that the file names but does not describe.
inline constexpr std::string_view kDefaultTagStyle = "blue";

// A place path deeper than this is refused: no household nests so deep, and every level costs
// a look-up and a row.
inline constexpr size_t kMaxPathLevels = 64;

// Where an entry is: in CSV the row as a spreadsheet shows it (the header row is row 1, a cell
// holding a line break does not add a row), in JSON the file's line where the entry begins.
struct Refusal {
  int line = 0;
  std::string reason;
};

struct PlaceItem {
  int line = 0;
  std::vector<std::string> path;  // titles from the root down
};

struct TagItem {
  int line = 0;
  std::string title;
  std::string style;
};

struct ThingItem {
  int line = 0;
  std::vector<std::string> place;  // path of titles from the root down
  std::string title;
  std::string description;
  std::vector<std::string> tags;
  // The reminder as the database reads it: a local time with the zone it is read in, or a text
  // with its own offset (zone empty).
  std::optional<std::string> reminder;
  std::string reminder_zone;
  // Only when something differs from the defaults of a thing without details.
  std::optional<models::ThingDetails> details;
};

struct Parsed {
  std::string_view format;
  int entries = 0;  // lines (CSV records, JSON entries) that asked for something
  std::vector<PlaceItem> places;
  std::vector<TagItem> tags;
  std::vector<ThingItem> things;
  std::vector<Refusal> refused;
  // Lines that were taken in part, and what of them was not (the description of a line that
  // only makes a place, which has none).
  std::vector<Refusal> not_taken;
};

// Reads the whole file. `zone` is the zone of CSV reminder dates without an offset (the web app's
// CSV writes them in the browser's zone); the JSON export names its own. A file that cannot be
// read as a whole (not JSON, no header row, no title column, ...) is an error with a sentence a
// person understands; a bad line is refused on its own.
Result<Parsed> Parse(std::string_view text, Kind kind, std::string_view zone = "UTC");

// The same, handing what it read to `take` in batches of at most `batch` entries (each batch is
// dropped once taken), so that a file of any length is read in bounded memory. A file that cannot
// be read as a whole may show it only at its end (a quote never closed), after batches were taken.
using BatchTaker = std::move_only_function<MaybeError(Parsed&)>;
MaybeError ParseInBatches(std::string_view text, Kind kind, std::string_view zone, size_t batch, BatchTaker take);

// Text kept in blocks of a megabyte or more, each mapped from the system on its own: a list of
// many entries grows without moving what it holds, and a block handed on and freed goes back to
// the system at once (the allocator could keep freed heap memory).
class TextBlocks {
 public:
  TextBlocks() = default;
  TextBlocks(TextBlocks&& other) noexcept;
  TextBlocks& operator=(TextBlocks&& other) noexcept;
  TextBlocks(const TextBlocks&) = delete;
  TextBlocks& operator=(const TextBlocks&) = delete;
  ~TextBlocks();

  // Appends one entry, after a comma when there are entries already.
  void Add(std::string_view entry);
  size_t bytes() const { return bytes_; }
  size_t count() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Each block in turn: whole entries joined by commas.
  void ForEachBlock(const std::function<void(std::string_view)>& use) const;
  // The same, freeing each block once used; empty afterwards.
  void TakeEachBlock(const std::function<void(std::string_view)>& use);

 private:
  struct Block {
    char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
  };
  static void Free(Block& block);
  void Clear();

  std::vector<Block> blocks_;
  size_t bytes_ = 0;
  size_t count_ = 0;
};

struct Report {
  std::string format;
  bool dry_run = false;
  int entries = 0;
  struct Place {
    int64_t id = 0;
    std::string path;  // titles joined with " / "
  };
  struct Tag {
    int64_t id = 0;
    std::string title;
  };
  std::vector<Place> places;
  size_t things_made = 0;
  // Each thing made as the answer lists it: its JSON object {"id", "line", "title", "place"} (the
  // id null in a dry run), unless the options said otherwise. A million things cost their text.
  TextBlocks things;
  std::vector<Tag> tags;
  // The lines refused, and those taken in part, in the order of the file, each as the answer
  // lists it: {"line", "reason"}.
  TextBlocks refused;
  TextBlocks not_taken;
};

struct ApplyOptions {
  // Whether the report lists every thing made (the API's answer does); the counts stay either way.
  bool list_things = true;
  // A dry run: the caller drops the transaction; the report's ids are null.
  bool dry_run = false;
  // Told each refused line, and each line taken in part, in the order of the file.
  std::function<void(const Refusal&)> on_refused;
  std::function<void(const Refusal&)> on_not_taken;
};

// Creates what is missing, in the transaction (which the caller commits, or drops for a dry run).
// Concurrent imports wait for each other, so two never create the same place or tag twice.
Result<Report> Apply(db::Transaction& tx, const Parsed& parsed, ApplyOptions options = {});

// Reads the file and applies it batch by batch in the transaction: the memory it needs beyond the
// file is bounded by the batch, the household's places and tags, and the report.
Result<Report> Import(db::Transaction& tx, std::string_view text, Kind kind, std::string_view zone,
                      ApplyOptions options = {});

std::string ToJson(const Report& report);
// The same, giving up the report's lists as they are written, so that a large answer is not
// held twice.
std::string ToJson(Report&& report);

// The kind for a file name or content type; JSON when it ends in .json or the text starts with {.
Kind GuessKind(std::string_view name, std::string_view text);

}  // namespace nookery::services::importer
