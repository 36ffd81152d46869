#pragma once
// Path identifiers now come from the handler kit; these names stay for the handlers that still
// use them.

#include "internal/api/v1/common/kit.hpp"

namespace nookery::helpers {

using api::v1::common::ParseDecimal;

inline Result<int64_t> ReadPathID(const http::Context& ctx, std::string_view name) {
  return api::v1::common::PathId(ctx, name);
}

}  // namespace nookery::helpers
