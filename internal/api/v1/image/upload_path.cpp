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

Result<int64_t> ParseDecimal(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  auto syntax = [&] { return std::unexpected(Error(fmt::format("strconv.ParseInt: parsing {:?}: invalid syntax", text))); };
  if (digits.empty()) return syntax();
  for (char c : digits) {
    if (c < '0' || c > '9') return syntax();
  }
  // Read as the negative value so that the lowest int64 fits too.
  int64_t value = 0;
  for (char c : digits) {
    const int d = c - '0';
    if (value < (INT64_MIN + d) / 10) {
      return std::unexpected(Error(fmt::format("strconv.ParseInt: parsing {:?}: value out of range", text)));
    }
    value = value * 10 - d;
  }
  if (!negative) {
    if (value == INT64_MIN) {
      return std::unexpected(Error(fmt::format("strconv.ParseInt: parsing {:?}: value out of range", text)));
    }
    value = -value;
  }
  return value;
}

}  // namespace nookery::api::v1::image
