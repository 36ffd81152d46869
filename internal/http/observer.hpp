#pragma once
// What the service records of every answered request: the request figures of the metrics page
// and the access log. Observers run on the thread that made the answer and must not block.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/http/message.hpp"

namespace nookery::http {

// Route labels for answers that no route made.
inline constexpr std::string_view kStaticRoute = "static";  // a file of the web directory
inline constexpr std::string_view kNoRoute = "none";        // refused or answered before routing, or no route
inline constexpr std::string_view kRefusedRoute = "refused";  // not readable as a request (400, 413, 431)

struct RouteName {
  std::string method;
  std::string pattern;  // as registered, e.g. "/api/v1/places/:placeId<int>"
};

struct FinishedRequest {
  const http::Request& request;
  const http::Response& response;
  int route_index;          // into the list given to Routes; -1 for the labels above
  std::string_view route;   // the route's pattern or one of the labels above
  std::chrono::nanoseconds duration;  // from the request's arrival at the application to its answer
  uint64_t bytes;           // body bytes of the answer (none for HEAD)
};

class RequestObserver {
 public:
  virtual ~RequestObserver() = default;
  // Once, before any request, with every route in the order FinishedRequest::route_index uses.
  virtual void Routes(const std::vector<RouteName>& routes) { (void)routes; }
  virtual void Finished(const FinishedRequest& request) = 0;
};

}  // namespace nookery::http
