/*
 * Parses decimal text into a 64-bit integer and turns a failure into an error that quotes the
 * rejected text. ReadPathID feeds it a path value and wraps a failure as a 400, with the parser's
 * message behind a prefix.
 */
#include "internal/helpers/path_id.hpp"

#include <fmt/format.h>

#include "internal/core/decimal.hpp"

namespace nookery::helpers {

Result<int64_t> ParseDecimal(std::string_view text) {
  int64_t value = 0;
  switch (ParseDecimalInt64(text, value)) {
    case DecimalStatus::kOk:
      return value;
    case DecimalStatus::kSyntax:
      return std::unexpected(Error(fmt::format("strconv.ParseInt: parsing {:?}: invalid syntax", text)));
    case DecimalStatus::kRange:
      break;
  }
  return std::unexpected(Error(fmt::format("strconv.ParseInt: parsing {:?}: value out of range", text)));
}

Result<int64_t> ReadPathID(const http::Context& ctx, std::string_view name) {
  auto id = ParseDecimal(ctx.Param(name));
  if (!id) return std::unexpected(HttpError(400, "failed to convert: " + id.error().message()));
  return id;
}

}  // namespace nookery::helpers
