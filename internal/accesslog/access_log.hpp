#pragma once
// The access log: one line per answered request, appended to the file ACCESS_LOG names, apart
// from the error log on standard error.
//
//   2026-12-21T14:39:23.123Z 192.0.2.7 GET /api/v1/places/:placeId<int> 200 1.234ms 532 5f0c2a81-1f
//   time (UTC)               client    method route pattern          status duration bytes request id
//
// The client is the peer's address, or the one its trusted proxies (TRUSTED_PROXIES) name in
// X-Forwarded-For, as the login brake tells clients apart; log watchers key on it. A request the
// transport could not read has "-" for its method and "refused" for its route.
// The route pattern stands for the path, so no identifier, search text or query value reaches
// the log, and no header is written but a well-formed X-Request-Id. Lines are gathered in memory
// and written by one background thread at least every 100 ms.
//
// Rotation: the file is reopened on SIGHUP (InstallReopenOnHangup), and also when the path no
// longer names the open file (checked every second), so logrotate works with or without a
// postrotate signal and with several instances writing the same directory.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "internal/core/error.hpp"
#include "internal/core/ip_networks.hpp"
#include "internal/http/observer.hpp"

namespace nookery::accesslog {

class AccessLog final : public http::RequestObserver {
 public:
  // Opens (creates, mode 0640) the file for appending; an error names the path and the reason.
  static Result<std::shared_ptr<AccessLog>> Open(const std::string& path, IpNetworks trusted_proxies = {});
  ~AccessLog() override;

  void Finished(const http::FinishedRequest& request) override;

  // Writes what is gathered and waits until it is written (tests, shutdown).
  void Flush();
  // Closes and opens the path again at the writer's next turn.
  void Reopen();

  // The request id of a line: the request's X-Request-Id when it is 1 to 64 characters of
  // letters, digits and ".-_:", else one made here, unique within the process.
  static std::string RequestId(const http::FinishedRequest& request);
  // One whole line, newline included.
  static std::string FormatLine(const http::FinishedRequest& request, std::string_view client,
                                std::string_view request_id);

  AccessLog(std::string path, int fd, IpNetworks trusted_proxies);

 private:
  void Run(std::stop_token stop);
  bool WriteAll(std::string_view text);
  void ReopenNow();
  bool PathMoved() const;

  std::string path_;
  int fd_;
  IpNetworks trusted_proxies_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable written_;
  std::string pending_;
  uint64_t appended_ = 0;  // batches handed over
  uint64_t flushed_ = 0;   // batches written
  bool reopen_ = false;
  std::jthread thread_;  // last: stops before the members it uses go
};

// SIGHUP asks every open access log to reopen its file instead of ending the process.
void InstallReopenOnHangup();

}  // namespace nookery::accesslog
