/*
 * Passes validation failures to the API's shared ValidationList and returns the list it builds.
 */
#include "internal/factory/factory.hpp"

#include "internal/api/v1/common/kit.hpp"

namespace nookery::factory {

std::vector<dto::ValidateErrorResponse> CreateValidateErrorResponse(const json::ValidationErrors& errors) {
  return api::v1::common::ValidationList(errors);
}

}  // namespace nookery::factory
