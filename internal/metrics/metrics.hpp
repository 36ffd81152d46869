#pragma once
// The metrics page under GET "/metrics": one user behind HTTP basic authentication, the figures of
// the process and the host as JSON, and an HTML page that redraws them.
//
//   metrics.hpp/.cpp  the route handler, the user check, the background sampler's figures
//   proc.hpp/.cpp     reading the figures from /proc
//   page.cpp          the HTML page
//   requests.hpp/.cpp request counts and latency by route, recorded as requests finish
//   prometheus.cpp    the same figures and the process's in the Prometheus text format

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/core/base64.hpp"
#include "internal/http/message.hpp"
#include "internal/interfaces/env.hpp"

namespace nookery::metrics {

inline constexpr std::string_view kRealm = "Restricted";
inline constexpr std::string_view kTitle = "Nookery metrics";

struct Figures {
  struct Process {
    double cpu = 0;     // percent of one core over the last interval
    uint64_t ram = 0;   // resident set size, bytes
    int64_t conns = 0;  // TCP connections of the process (listening sockets not counted)
  } pid;
  struct Host {
    double cpu = 0;          // percent of all cores busy over the last interval
    uint64_t ram = 0;        // bytes in use: total less available
    uint64_t total_ram = 0;  // bytes
    double load_avg = 0;     // one-minute load average
    int64_t conns = 0;       // TCP connections of the host (listening sockets not counted)
  } os;
};

// Mails handed to the server and mails that failed, by kind.
struct MailFigures {
  struct Kind {
    uint64_t sent = 0;
    uint64_t failed = 0;
  };
  Kind alert;   // the error reports
  Kind digest;  // the reminder digest
};

// With mail figures, they follow as "mail": {"alert": {"sent", "failed"}, "digest": {...}}.
std::string ToJson(const Figures& figures, const MailFigures* mail = nullptr);

// The Authorization header against the one user: "basic" in any case, standard Base64 from the
// seventh character, split at the first colon; name and password compared in constant time. An
// empty configured password admits nobody.
bool CheckBasicAuth(std::string_view authorization, std::string_view user, std::string_view password);

// Strict standard Base64 with padding; false on anything else.
using nookery::DecodeBase64;

// The HTML page: fetches the figures from its own address and redraws them every 3 seconds.
std::string_view Page();

class RequestStats;

// The database pool's figures as the Prometheus text shows them.
struct PoolFigures {
  int64_t open = 0;
  int64_t idle = 0;
  int64_t in_use = 0;
  int64_t max_open = 0;  // 0: unbounded
  uint64_t waits = 0;    // borrows that had to wait for a connection
  double wait_seconds = 0;
};

struct Options {
  std::chrono::milliseconds interval{3000};
  // The sources of the Prometheus text; each may be empty (then its family is left out).
  std::shared_ptr<const RequestStats> requests;
  std::function<PoolFigures()> pool;
  std::function<int64_t()> open_connections;  // HTTP connections of the service
  std::function<MailFigures()> mail;          // also in the JSON form, under "mail"
  std::string version;                        // of this build
};

// Whether the Accept header's first choice is the Prometheus text (text/plain or OpenMetrics).
bool WantsPrometheus(std::string_view accept);

// The whole Prometheus text: requests, pool, connections, mail, process, uptime, build.
std::string PrometheusText(const Options& options);

inline constexpr std::string_view kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

// The version string of this build (the commit it was built from).
std::string_view BuildVersion();

// The handler of GET "/metrics". Reads BASIC_AUTH_USER and BASIC_AUTH_PASSWORD once, now, and
// starts the one background thread that measures every interval; the thread ends when the last
// copy of the handler is gone.
http::Handler New(const interfaces::Env& env, Options options = {});
http::Handler New(std::string user, std::string password, Options options = {});

}  // namespace nookery::metrics
