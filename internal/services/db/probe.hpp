#pragma once
// The health check's own database connection, apart from the pool: it answers while the pool is
// exhausted, and a database that hangs costs it no more than its deadline.

#include <chrono>
#include <mutex>
#include <string>

namespace nookery::db {

class HealthProbe {
 public:
  explicit HealthProbe(std::string conninfo);
  ~HealthProbe();
  HealthProbe(const HealthProbe&) = delete;
  HealthProbe& operator=(const HealthProbe&) = delete;

  // True when a round trip (connecting first if need be, and again on a new connection when the
  // kept one turns out closed) came back within the deadline. Checks run one at a time; one that
  // cannot start before the deadline counts as failed.
  bool Check(std::chrono::milliseconds deadline);

 private:
  bool RoundTrip(std::chrono::steady_clock::time_point deadline);
  void Drop();

  std::string conninfo_;
  std::timed_mutex mutex_;
  void* conn_ = nullptr;  // PGconn*, kept between checks
};

}  // namespace nookery::db
