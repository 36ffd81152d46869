#pragma once
// Request figures for the Prometheus text: answers by route pattern and status, and a latency
// histogram per route pattern. Recording is lock-free (atomics per route), so it costs the
// request thread a few relaxed increments.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/http/observer.hpp"

namespace nookery::metrics {

// Upper bounds of the latency buckets, in seconds (the last bucket, +Inf, is implied).
inline constexpr std::array<double, 14> kLatencyBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                          0.1,    0.25,  0.5,    1,     2.5,   5,     10};

class RequestStats final : public http::RequestObserver {
 public:
  struct Slot {
    std::string method;  // the route's method; empty for the labels without a route
    std::string route;
    std::array<std::atomic<uint64_t>, 500> by_status{};  // 100..599
    std::array<std::atomic<uint64_t>, kLatencyBounds.size() + 1> buckets{};  // not cumulative
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> nanoseconds{0};
  };

  RequestStats();
  void Routes(const std::vector<http::RouteName>& routes) override;
  void Finished(const http::FinishedRequest& request) override;

  // The request families of the Prometheus text (HELP, TYPE and samples).
  void AppendPrometheus(std::string& out) const;

 private:
  Slot& SlotFor(const http::FinishedRequest& request);

  std::vector<std::unique_ptr<Slot>> routes_;
  Slot static_;
  Slot none_;
  Slot refused_;
};

// One label value in the text format's escaping (backslash, double quote, newline).
std::string EscapeLabel(std::string_view value);

}  // namespace nookery::metrics
