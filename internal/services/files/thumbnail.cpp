#include "internal/services/files/thumbnail.hpp"

#include <vips/vips.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>

#include "internal/services/files/files.hpp"

namespace nookery::services::files {

namespace {

constexpr int64_t kMaxPixels = 100'000'000;

// Only the loaders of the picture formats phones and cameras write: libvips can also read PDF,
// SVG and much else through larger libraries, none of which an upload should reach.
constexpr const char* kAllowedLoaders[] = {
    "VipsForeignLoadJpegBuffer", "VipsForeignLoadPngBuffer",  "VipsForeignLoadWebpBuffer",
    "VipsForeignLoadNsgifBuffer", "VipsForeignLoadTiffBuffer", "VipsForeignLoadHeifBuffer",
};

bool Ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    if (VIPS_INIT("nookery") != 0) return;
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* name : kAllowedLoaders) vips_operation_block_set(name, FALSE);
    ok = true;
  });
  return ok;
}

struct Unref {
  void operator()(VipsImage* image) const {
    if (image != nullptr) g_object_unref(image);
  }
};

}  // namespace

std::optional<std::string> MakeThumbnail(std::string_view content) {
  if (content.empty() || !Ready()) return std::nullopt;
  std::optional<std::string> out;
  // The header alone first: a huge picture in a small file would cost seconds of decoding.
  std::unique_ptr<VipsImage, Unref> head(
      vips_image_new_from_buffer(content.data(), content.size(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (head && static_cast<int64_t>(vips_image_get_width(head.get())) * vips_image_get_height(head.get()) <= kMaxPixels) {
    VipsImage* thumb = nullptr;
    // size down: a small picture keeps its size. The EXIF orientation is applied by default.
    if (vips_thumbnail_buffer(const_cast<char*>(content.data()), content.size(), &thumb, kThumbnailSide, "height",
                              kThumbnailSide, "size", VIPS_SIZE_DOWN, nullptr) == 0) {
      std::unique_ptr<VipsImage, Unref> owned(thumb);
      void* buffer = nullptr;
      size_t length = 0;
      if (vips_webpsave_buffer(owned.get(), &buffer, &length, "Q", 75, "strip", TRUE, nullptr) == 0) {
        out.emplace(static_cast<const char*>(buffer), length);
        g_free(buffer);
      }
    }
  }
  vips_error_clear();
  vips_thread_shutdown();
  return out;
}

Result<ThumbnailsReport> MakeMissingThumbnails(const interfaces::FileJournalRepository& journal,
                                               const interfaces::FileRepository& files, const std::string& web_dir) {
  auto paths = journal.ImagePaths();
  if (!paths) return std::unexpected(paths.error());
  ThumbnailsReport report;
  for (const std::string& path : *paths) {
    struct stat st {};
    if (::stat((web_dir + ThumbnailPath(path)).c_str(), &st) == 0) {
      ++report.present;
      continue;
    }
    std::ifstream in(web_dir + path, std::ios::binary);
    if (!in) {
      ++report.missing;
      continue;
    }
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto thumbnail = MakeThumbnail(content);
    if (!thumbnail) {
      ++report.unreadable;
      continue;
    }
    if (files.Save({.filename = {}, .content = std::move(*thumbnail)}, ThumbnailPath(path))) {
      ++report.failed;
    } else {
      ++report.made;
    }
  }
  return report;
}

}  // namespace nookery::services::files
