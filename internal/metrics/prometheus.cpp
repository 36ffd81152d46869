/*
 * Decides from an Accept header whether a client wants the Prometheus text, and writes that text.
 * PrometheusText appends one metric family after another to a single string, with the HELP and
 * TYPE lines ahead of the samples. Request, connection, pool and mail figures are pulled from the
 * sources in the options at the time of the call, while the process figures, uptime and build are
 * added whatever sources are set. The only state kept between calls is the start time taken when
 * the program loads.
 */
#include <fmt/format.h>

#include <chrono>

#include "internal/http/message.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/metrics/proc.hpp"
#include "internal/metrics/requests.hpp"

#ifndef NOOKERY_VERSION
// Used when the build defines no version of its own, so the code still compiles.
#define NOOKERY_VERSION "unknown"
#endif

namespace nookery::metrics {

namespace {

// Set during static initialisation, which is as close to the process's start as we get.
const auto kStarted = std::chrono::steady_clock::now();

// Call this once per metric name, directly before its samples: the text format allows one TYPE
// line per name and wants a family's lines kept together.
void Family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

// The template prints signed and unsigned counts alike, in full; figures that need a fixed number
// of decimals are formatted where they are written.
template <typename T>
void Sample(std::string& out, std::string_view name, T value) {
  out += fmt::format("{} {}\n", name, value);
}

// The first media range of an Accept header, without its parameters: what the client prefers
// (Prometheus lists its formats first, browsers list text/html first).
std::string_view FirstMediaType(std::string_view accept) {
  // Cuts at the first comma, then at the first semicolon; where none is found, substr keeps the
  // whole text. For example, text/plain ;q=0.5, text/html is cut to text/plain with a trailing
  // space, which the trimming below removes. Position alone decides, and q weights are not read.
  std::string_view item = accept.substr(0, accept.find(','));
  item = item.substr(0, item.find(';'));
  while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
  while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
  return item;
}

}  // namespace

std::string_view BuildVersion() { return NOOKERY_VERSION; }

bool WantsPrometheus(std::string_view accept) {
  std::string_view first = FirstMediaType(accept);
  return http::EqualsIgnoreCase(first, "text/plain") || http::EqualsIgnoreCase(first, "application/openmetrics-text");
}

std::string PrometheusText(const Options& options) {
  std::string out;
  // Room for a typical text to avoid repeated growth, not a limit; the string still grows when
  // more is needed.
  out.reserve(16 * 1024);
  if (options.requests) options.requests->AppendPrometheus(out);

  if (options.open_connections) {
    Family(out, "nookery_http_open_connections", "gauge", "HTTP connections open right now.");
    Sample(out, "nookery_http_open_connections", options.open_connections());
  }

  if (options.pool) {
    // Called once, so all the pool families below are written from the same returned figures.
    PoolFigures pool = options.pool();
    // Each connection is in exactly one state, so the series add up to the open ones, which
    // have a metric of their own.
    Family(out, "nookery_db_pool_connections", "gauge", "Database connections of the pool, by state (idle or in use).");
    // Doubled braces are fmt's escape for literal ones: with 3 idle connections the line ends in
    // {state="idle"} 3.
    out += fmt::format("nookery_db_pool_connections{{state=\"idle\"}} {}\n", pool.idle);
    out += fmt::format("nookery_db_pool_connections{{state=\"in_use\"}} {}\n", pool.in_use);
    Family(out, "nookery_db_pool_open_connections", "gauge", "Database connections of the pool open or being opened.");
    Sample(out, "nookery_db_pool_open_connections", pool.open);
    Family(out, "nookery_db_pool_max_open_connections", "gauge", "Bound on open database connections (0: none).");
    Sample(out, "nookery_db_pool_max_open_connections", pool.max_open);
    Family(out, "nookery_db_pool_waits_total", "counter", "Borrows that had to wait for a free connection.");
    Sample(out, "nookery_db_pool_waits_total", pool.waits);
    Family(out, "nookery_db_pool_wait_seconds_total", "counter", "Time spent waiting for a free connection.");
    out += fmt::format("nookery_db_pool_wait_seconds_total {:.6f}\n", pool.wait_seconds);
  }

  if (options.mail) {
    const MailFigures mail = options.mail();
    Family(out, "nookery_mails_total", "counter", "Mails handed to the SMTP server (sent) or not (failed), by kind.");
    // Two kinds with two results each give four series under one family header.
    for (const auto& [kind, figures] : {std::pair{"alert", mail.alert}, std::pair{"digest", mail.digest}}) {
      out += fmt::format("nookery_mails_total{{kind=\"{}\",result=\"sent\"}} {}\n", kind, figures.sent);
      out += fmt::format("nookery_mails_total{{kind=\"{}\",result=\"failed\"}} {}\n", kind, figures.failed);
    }
  }

  ProcessSnapshot proc = ReadProcessSnapshot();
  Family(out, "process_cpu_seconds_total", "counter", "User and system CPU time spent, in seconds.");
  out += fmt::format("process_cpu_seconds_total {:.2f}\n", proc.cpu_seconds);
  Family(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
  Sample(out, "process_resident_memory_bytes", proc.resident_bytes);
  Family(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
  Sample(out, "process_virtual_memory_bytes", proc.virtual_bytes);
  Family(out, "process_open_fds", "gauge", "Open file descriptors.");
  Sample(out, "process_open_fds", proc.open_fds);
  // Zero is the default of this field and would read as a real limit of no descriptors, so the
  // family is left out instead.
  if (proc.max_fds > 0) {
    Family(out, "process_max_fds", "gauge", "Limit on open file descriptors.");
    Sample(out, "process_max_fds", proc.max_fds);
  }
  // A zero here would claim that the process started in 1970.
  if (proc.start_time_seconds > 0) {
    Family(out, "process_start_time_seconds", "gauge", "Start time of the process since the epoch, in seconds.");
    out += fmt::format("process_start_time_seconds {:.2f}\n", proc.start_time_seconds);
  }
  Family(out, "nookery_uptime_seconds", "gauge", "Seconds since the service started.");
  // Measured on the steady clock, so setting the system's wall clock does not make the uptime
  // jump.
  out += fmt::format("nookery_uptime_seconds {:.3f}\n",
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - kStarted).count());
  Family(out, "nookery_build_info", "gauge", "The build of the running service; the value is always 1.");
  // A version set in the options wins over the compiled-in one. The view points into options,
  // which outlives its use here.
  std::string_view version = options.version.empty() ? BuildVersion() : std::string_view(options.version);
  // The version is free text, and an unescaped quote in it would end the label early and spoil the
  // line.
  out += fmt::format("nookery_build_info{{version=\"{}\"}} 1\n", EscapeLabel(version));
  return out;
}

}  // namespace nookery::metrics
