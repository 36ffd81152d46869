#include "internal/services/files/thumbnail.hpp"

#include <vips/vips.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <semaphore>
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

uint32_t Le32(const std::string& s, std::size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

void PutLe32(std::string& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// The WebP writer of this libvips adds an EXIF chunk (resolution, size) even when told to strip
// metadata, so the chunks are filtered here: EXIF, XMP and colour profile go, and so do their
// flags in the extended header. Nothing when the container is not as expected.
std::optional<std::string> WithoutMetadata(const std::string& webp) {
  if (webp.size() < 12 || webp.compare(0, 4, "RIFF") != 0 || webp.compare(8, 4, "WEBP") != 0) return std::nullopt;
  std::string out = webp.substr(0, 12);
  std::size_t at = 12;
  while (at < webp.size()) {
    if (at + 8 > webp.size()) return std::nullopt;
    const std::string fourcc = webp.substr(at, 4);
    const std::size_t size = Le32(webp, at + 4);
    const std::size_t padded = size + (size & 1);
    if (at + 8 + padded > webp.size()) return std::nullopt;
    if (fourcc != "EXIF" && fourcc != "XMP " && fourcc != "ICCP") {
      std::string chunk = webp.substr(at, 8 + padded);
      if (fourcc == "VP8X" && size >= 1) chunk[8] = static_cast<char>(chunk[8] & ~(0x20 | 0x08 | 0x04));
      out += chunk;
    }
    at += 8 + padded;
  }
  PutLe32(out, 4, static_cast<uint32_t>(out.size() - 8));
  return out;
}

struct Unref {
  void operator()(VipsImage* image) const {
    if (image != nullptr) g_object_unref(image);
  }
};

}  // namespace

std::optional<int64_t> PixelCount(std::string_view content) {
  if (content.empty() || !Ready()) return std::nullopt;
  std::optional<int64_t> pixels;
  std::unique_ptr<VipsImage, Unref> head(
      vips_image_new_from_buffer(content.data(), content.size(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (head) pixels = static_cast<int64_t>(vips_image_get_width(head.get())) * vips_image_get_height(head.get());
  vips_error_clear();
  vips_thread_shutdown();
  return pixels;
}

std::optional<std::string> MakeThumbnail(std::string_view content) {
  if (content.empty() || !Ready()) return std::nullopt;
  static std::counting_semaphore<kThumbnailsAtOnce> turns(kThumbnailsAtOnce);
  turns.acquire();
  struct Release {
    ~Release() { turns.release(); }
  } release;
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
        out = WithoutMetadata(std::string(static_cast<const char*>(buffer), length));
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
