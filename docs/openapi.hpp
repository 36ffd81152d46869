#pragma once
// The OpenAPI 3.1 document of the whole API, served at /docs/openapi.json beside the Swagger
// document. It is built from the routes themselves: each route row names its operation
// (docs/openapi/*_operations.cpp), each operation names the records of its bodies
// (internal/dto/*_schema.cpp), and the route's pattern gives the path and its parameters.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "docs/openapi/operation.hpp"
#include "internal/core/error.hpp"
#include "internal/dto/schema.hpp"

namespace nookery::docs {

// A route as the document needs it: the full path pattern ("/api/v1/places/:placeId<int>").
struct ApiRoute {
  std::string method;
  std::string path;
  std::string operation;
};

// The routes of the document that are registered beside the /api group: /healthz, /calendar/:feed.
std::span<const ApiRoute> ServiceRoutes();

// The rows of a route table (method, pattern under "/api", operation) followed by ServiceRoutes().
template <typename Table>
std::vector<ApiRoute> ApiRoutesOf(const Table& table) {
  std::vector<ApiRoute> routes;
  for (const auto& row : table) {
    routes.push_back({std::string(row.method), "/api" + std::string(row.pattern), std::string(row.operation)});
  }
  for (const ApiRoute& r : ServiceRoutes()) routes.push_back(r);
  return routes;
}

// The document's JSON text. Fails when a route has no operation, an operation describes no route
// or two, a name is described twice, or a schema names a record that does not exist.
Result<std::string> BuildOpenApi(std::span<const ApiRoute> routes, std::span<const Operation> operations,
                                 std::span<const dto::schema::Record> records);

// BuildOpenApi with every operation and record of the service.
Result<std::string> BuildOpenApi(std::span<const ApiRoute> routes);

template <typename Table>
Result<std::string> OpenApiFor(const Table& table) {
  return BuildOpenApi(ApiRoutesOf(table));
}

}  // namespace nookery::docs
