/*
 * Turns malformed input into the errors that handlers return. ValidationFailed sends the list
 * built by ValidationList as a 400 body, and PathId wraps a ParseDecimal failure in a 400. The
 * errors of ParseDecimal and CheckJsonContentType are built from a message alone, so their callers
 * choose the status.
 */
#include "internal/api/v1/common/kit.hpp"

#include <fmt/format.h>

#include "internal/core/compat_texts.hpp"
#include "internal/core/decimal.hpp"

namespace nookery::api::v1::common {

std::vector<dto::ValidateErrorResponse> ValidationList(const json::ValidationErrors& failed) {
  std::vector<dto::ValidateErrorResponse> out;
  out.reserve(failed.size());
  // The validator already lists the failures in field order.
  for (const auto& e : failed) out.push_back({e.field, e.tag, e.param});
  return out;
}

Error ValidationFailed(const json::ValidationErrors& failed) {
  return Error::HttpJson(400, dto::ToJson(ValidationList(failed)));
}

MaybeError CheckJsonContentType(const http::Request& request) {
  constexpr std::string_view kJson = "application/json";
  const auto type = request.headers.Get("Content-Type");
  // Only the first 16 characters are compared, so "Application/JSON; charset=utf-8" passes; a
  // missing or shorter value is refused before the comparison.
  if (!type || type->size() < kJson.size() || !http::EqualsIgnoreCase(type->substr(0, kJson.size()), kJson)) {
    return Error("Unprocessable Entity");
  }
  return std::nullopt;
}

Result<int64_t> ParseDecimal(std::string_view text) {
  int64_t value = 0;
  switch (ParseDecimalInt64(text, value)) {
    case DecimalStatus::kOk:
      return value;
    case DecimalStatus::kSyntax:
      // The {:?} format quotes and escapes the text, so the input 1a appears as "1a" and control
      // characters stay visible.
      return std::unexpected(Error(compat::IntSyntax(fmt::format("{:?}", text))));
    case DecimalStatus::kRange:
      break;
  }
  return std::unexpected(Error(compat::IntRange(fmt::format("{:?}", text))));
}

Result<int64_t> PathId(const http::Context& ctx, std::string_view name) {
  auto id = ParseDecimal(ctx.Param(name));
  if (!id) return std::unexpected(HttpError(400, "failed to convert: " + id.error().message()));
  return id;
}

}  // namespace nookery::api::v1::common
