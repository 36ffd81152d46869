#include "internal/factory/factory.hpp"

namespace nookery::factory {

std::vector<dto::ValidateErrorResponse> CreateValidateErrorResponse(const json::ValidationErrors& errors) {
  std::vector<dto::ValidateErrorResponse> out;
  out.reserve(errors.size());
  // The validator already lists the failures in field order.
  for (const auto& e : errors) out.push_back({e.field, e.tag, e.param});
  return out;
}

}  // namespace nookery::factory
