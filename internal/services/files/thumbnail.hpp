#pragma once
// Thumbnails of uploaded photos, made with libvips: the longest side at most 320 pixels, turned
// as the photo's EXIF orientation says, written as WebP without any metadata (no EXIF, no GPS,
// no XMP, no colour profile). A file that is no picture libvips reads gets none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"
#include "internal/interfaces/repositories.hpp"

namespace nookery::services::files {

inline constexpr int kThumbnailSide = 320;

// The thumbnail's bytes, or nothing when the content is not a picture of a kind read here
// (JPEG, PNG, WebP, GIF, TIFF, HEIF) or is larger than 100 megapixels. Safe from any thread;
// libvips is set up on first use, with one worker thread per call and no operation cache.
// At most kThumbnailsAtOnce are made at a time in the process, so that a burst of large photos
// cannot take every core; the others wait their turn.
std::optional<std::string> MakeThumbnail(std::string_view content);

inline constexpr int kThumbnailsAtOnce = 2;

// The picture's width times height, read from its header only (nothing is decoded); nothing
// when the content is no picture of a kind read here.
std::optional<int64_t> PixelCount(std::string_view content);

struct ThumbnailsReport {
  int64_t made = 0;        // written now
  int64_t present = 0;     // already there
  int64_t unreadable = 0;  // not a picture: no thumbnail, as for a new upload
  int64_t missing = 0;     // the photo's own file is gone
  int64_t failed = 0;      // the thumbnail could not be written
};

// Writes the thumbnail of every stored photo that has none yet. `web_dir` is the directory the
// stored paths are relative to; the files are written through `files` (so atomically).
Result<ThumbnailsReport> MakeMissingThumbnails(const interfaces::FileJournalRepository& journal,
                                               const interfaces::FileRepository& files, const std::string& web_dir);

}  // namespace nookery::services::files
