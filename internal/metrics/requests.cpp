/*
 * Counts finished requests per route and writes the counts as Prometheus text. Routes builds the
 * table of slots, Finished picks a slot and raises its atomic counters, and AppendPrometheus reads
 * them. No lock guards the table itself, so Routes must not run at the same time as the other two.
 * Requests without an entry in the table share three fixed slots, so the number of slots depends
 * on the routes and not on the paths clients ask for.
 */
#include "internal/metrics/requests.hpp"

#include <fmt/format.h>

namespace nookery::metrics {

namespace {

// Nine significant digits without trailing zeros: 1500000 nanoseconds become 0.0015.
void AppendSeconds(std::string& out, uint64_t nanoseconds) {
  out += fmt::format("{:.9g}", static_cast<double>(nanoseconds) / 1e9);
}

}  // namespace

std::string EscapeLabel(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    // The backslash needs escaping too, or a value holding a backslash followed by n would read
    // back as a line break.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

RequestStats::RequestStats() {
  static_.route = std::string(http::kStaticRoute);
  static_.method = "GET";
  none_.route = std::string(http::kNoRoute);
  refused_.route = std::string(http::kRefusedRoute);
}

void RequestStats::Routes(const std::vector<http::RouteName>& routes) {
  // Replaces the table and drops the counts it held. A slot's position must equal its route's
  // position in the list, because SlotFor looks it up by route_index. Slots sit behind unique_ptr
  // because their atomics cannot be moved when the vector grows.
  routes_.clear();
  for (const auto& r : routes) {
    auto slot = std::make_unique<Slot>();
    slot->method = r.method;
    slot->route = r.pattern;
    routes_.push_back(std::move(slot));
  }
}

RequestStats::Slot& RequestStats::SlotFor(const http::FinishedRequest& request) {
  // A negative index or one past the table falls through to the shared slots.
  if (request.route_index >= 0 && static_cast<size_t>(request.route_index) < routes_.size()) {
    return *routes_[static_cast<size_t>(request.route_index)];
  }
  if (request.route == http::kStaticRoute) return static_;
  return request.route == http::kRefusedRoute ? refused_ : none_;
}

void RequestStats::Finished(const http::FinishedRequest& request) {
  Slot& slot = SlotFor(request);
  const int status = request.response.status;
  // Status 404 is counted at index 304. A status outside the range gets no status count but still
  // enters the latency figures below.
  if (status >= 100 && status <= 599) slot.by_status[static_cast<size_t>(status - 100)].fetch_add(1, std::memory_order_relaxed);
  // A negative duration counts as 0; cast directly, it would wrap to a huge unsigned value.
  const auto ns = static_cast<uint64_t>(std::max<int64_t>(0, request.duration.count()));
  const double seconds = static_cast<double>(ns) / 1e9;
  // Bounds are inclusive, as le requires: exactly 0.005 s stops at index 3, while 12 s passes all
  // the bounds and lands in the extra last bucket.
  size_t bucket = 0;
  while (bucket < kLatencyBounds.size() && seconds > kLatencyBounds[bucket]) ++bucket;
  slot.buckets[bucket].fetch_add(1, std::memory_order_relaxed);
  slot.nanoseconds.fetch_add(ns, std::memory_order_relaxed);
  slot.count.fetch_add(1, std::memory_order_relaxed);
}

void RequestStats::AppendPrometheus(std::string& out) const {
  std::vector<const Slot*> slots;
  for (const auto& s : routes_) slots.push_back(s.get());
  slots.push_back(&static_);
  slots.push_back(&none_);
  slots.push_back(&refused_);

  auto labels = [](const Slot& s) {
    return fmt::format("method=\"{}\",route=\"{}\"", EscapeLabel(s.method), EscapeLabel(s.route));
  };

  out += "# HELP nookery_http_requests_total Requests answered, by route pattern and status.\n";
  out += "# TYPE nookery_http_requests_total counter\n";
  for (const Slot* s : slots) {
    // Routes that have had no request yet are left out, which keeps the text short.
    if (s->count.load(std::memory_order_relaxed) == 0) continue;
    const std::string l = labels(*s);
    for (size_t i = 0; i < s->by_status.size(); ++i) {
      uint64_t n = s->by_status[i].load(std::memory_order_relaxed);
      if (n == 0) continue;
      out += fmt::format("nookery_http_requests_total{{{},status=\"{}\"}} {}\n", l, i + 100, n);
    }
  }

  out += "# HELP nookery_http_request_duration_seconds Time from a request's arrival to its answer, by route pattern.\n";
  out += "# TYPE nookery_http_request_duration_seconds histogram\n";
  for (const Slot* s : slots) {
    // The count written is the buckets' sum, so the histogram stays consistent while requests
    // are being recorded.
    if (s->count.load(std::memory_order_relaxed) == 0) continue;
    const std::string l = labels(*s);
    uint64_t cumulative = 0;
    for (size_t i = 0; i < kLatencyBounds.size(); ++i) {
      // Buckets are stored separately but published as running totals: stored counts 2, 1, 0 are
      // written as 2, 3, 3.
      cumulative += s->buckets[i].load(std::memory_order_relaxed);
      out += fmt::format("nookery_http_request_duration_seconds_bucket{{{},le=\"{}\"}} {}\n", l, kLatencyBounds[i],
                         cumulative);
    }
    cumulative += s->buckets[kLatencyBounds.size()].load(std::memory_order_relaxed);
    out += fmt::format("nookery_http_request_duration_seconds_bucket{{{},le=\"+Inf\"}} {}\n", l, cumulative);
    out += fmt::format("nookery_http_request_duration_seconds_sum{{{}}} ", l);
    // Read apart from the buckets, so during traffic the sum may differ from them by requests just
    // being recorded.
    AppendSeconds(out, s->nanoseconds.load(std::memory_order_relaxed));
    out += '\n';
    out += fmt::format("nookery_http_request_duration_seconds_count{{{}}} {}\n", l, cumulative);
  }
}

}  // namespace nookery::metrics
