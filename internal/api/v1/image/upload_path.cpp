#include <charconv>
#include <ctime>

#include <fmt/format.h>

#include "internal/api/v1/image/image.hpp"

namespace nookery::api::v1::image {

std::string_view ExtensionOf(std::string_view filename) {
  std::size_t dot = filename.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = filename.substr(dot);
  if (ext.find('/') != std::string_view::npos) return {};
  // A control character would reach the file system and the logs; a long one makes the name too
  // long for the file system. Either way the file is kept without an extension.
  if (ext.size() > kMaxExtensionBytes) return {};
  for (unsigned char c : ext) {
    if (c < 0x20 || c == 0x7f) return {};
  }
  return ext;
}

std::string UploadTimeText(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(when));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{:04}-{:02}-{:02}-{:02}-{:02}-{:02}", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::string StoredPath(std::string_view upload_time, std::string_view random, std::string_view filename) {
  return fmt::format("/files/{}_{}{}", upload_time, random, ExtensionOf(filename));
}


}  // namespace nookery::api::v1::image
