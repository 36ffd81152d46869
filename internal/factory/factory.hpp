#pragma once
// The validation list answered for a body that breaks its rules.

#include <vector>

#include "internal/dto/errors.hpp"
#include "internal/json/body.hpp"

namespace nookery::factory {

// One entry per failed rule, in the order of the fields in the request record.
std::vector<dto::ValidateErrorResponse> CreateValidateErrorResponse(const json::ValidationErrors& errors);

}  // namespace nookery::factory
