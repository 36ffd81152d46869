// The service keeps serving across a database restart: the requests of the outage are answered 503
// with Retry-After (the database being away is no fault of the service's, whatever status the
// route chose for a failed query), the ones after it succeed, without restarting the service.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/core/error.hpp"
#include "internal/server/server.hpp"
#include "tests/harness/service_harness.hpp"
#include "tests/support/pg_cluster.hpp"

namespace {

using nookery::testing::PgCluster;
using nookery::testing::ServiceHarness;

// A route that needs the database: 404 {} when the user is missing, 500 when the query fails.
ServiceHarness::Options ProbeRoute() {
  ServiceHarness::Options options;
  options.settings["DB_MAX_OPEN_CONNS"] = "4";
  options.settings["DB_MAX_IDLE_CONNS"] = "4";
  options.app.routes = [](nookery::server::Group& group,
                          const std::shared_ptr<const nookery::interfaces::ServiceProvider>& container) {
    group.Add("GET", "/v1/probe", [container](nookery::http::Context& ctx) -> nookery::MaybeError {
      auto user = container->GetUserRepository().Get("nobody");
      if (!user && user.error().is_no_rows()) return nookery::HttpError(404, "");
      if (!user) return nookery::HttpError(500, user.error().message());
      ctx.Json(200, "{}");
      return std::nullopt;
    });
  };
  return options;
}

TEST(Outage, ServesAgainAfterDatabaseRestart) {
  ServiceHarness service(ProbeRoute());
  std::string token = service.CreateUser("probe", "secret");

  // Fill the pool with idle connections that the restart will break.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(service.Get("/api/v1/probe", token).status, 404);

  PgCluster::Shared().Stop();
  for (int i = 0; i < 3; ++i) {
    auto reply = service.Get("/api/v1/probe", token);
    EXPECT_EQ(reply.status, 503) << reply.body;
    EXPECT_EQ(reply.body, "{\"error\":\"" + std::string(nookery::server::kDatabaseAwayMessage) + "\"}");
    EXPECT_EQ(reply.Header("Retry-After").value_or(""), "5");
  }

  PgCluster::Shared().Start();
  for (int i = 0; i < 8; ++i) {
    auto reply = service.Get("/api/v1/probe", token);
    EXPECT_EQ(reply.status, 404) << "request " << i << " after the restart: " << reply.body;
  }
}

}  // namespace
