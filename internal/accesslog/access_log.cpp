/*
 * Turns each answered request into one text line and appends it to a buffer shared under a mutex;
 * a single background thread swaps the buffer out and writes it, so request threads do no file I/O
 * here. That thread alone replaces the descriptor once the log is built. Two counters, flushes
 * asked for and flushes served, tell Flush when the turn that took its lines is over. Destruction
 * asks the thread to stop, and it leaves only after a turn that finds the buffer empty.
 */
#include "internal/accesslog/access_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <random>

#include <fmt/format.h>

#include "internal/http/client_address.hpp"

namespace nookery::accesslog {

namespace {

constexpr size_t kFlushBytes = 64 * 1024;
constexpr auto kFlushInterval = std::chrono::milliseconds(100);
constexpr auto kMoveCheckInterval = std::chrono::seconds(1);

// Bumped by the signal handler; each log compares it with the value it last saw.
std::atomic<unsigned> g_hangups{0};

// Little but a lock-free atomic may be touched in a signal handler, so it only counts and leaves
// the reopening to the writer threads.
extern "C" void OnHangup(int) { g_hangups.fetch_add(1, std::memory_order_relaxed); }

bool IdChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c == ':';
}

std::string SystemText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// O_APPEND puts each write at the file's current end, so instances sharing the file do not
// overwrite one another's lines.
int OpenForAppend(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
}

}  // namespace

Result<std::shared_ptr<AccessLog>> AccessLog::Open(const std::string& path, IpNetworks trusted_proxies) {
  int fd = OpenForAppend(path);
  if (fd < 0) return std::unexpected(Error("access log: open " + path + ": " + SystemText(errno)));
  return std::make_shared<AccessLog>(path, fd, std::move(trusted_proxies));
}

AccessLog::AccessLog(std::string path, int fd, IpNetworks trusted_proxies)
    : path_(std::move(path)), fd_(fd), trusted_proxies_(std::move(trusted_proxies)) {
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

AccessLog::~AccessLog() {
  thread_.request_stop();
  wake_.notify_all();
  // The join comes before the close, since the writer's last turn still writes to fd_.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

std::string AccessLog::RequestId(const http::FinishedRequest& request) {
  if (auto given = request.request.headers.Get("X-Request-Id")) {
    std::string_view id = *given;
    // The id becomes one field of a line split by spaces, so a single bad character refuses it
    // whole: "a b" gets a generated id instead.
    bool ok = !id.empty() && id.size() <= 64;
    for (char c : id) ok = ok && IdChar(c);
    if (ok) return std::string(id);
  }
  // A random prefix per process keeps the ids of several instances apart.
  static const std::string prefix = [] {
    std::random_device rd;
    return fmt::format("{:08x}", static_cast<uint32_t>(rd()));
  }();
  // Printed in hex after adding one, so the first id ends in -1 and the 31st in -1f. Each call
  // without a usable header takes a new number, so two calls for one request give two ids.
  static std::atomic<uint64_t> counter{0};
  return fmt::format("{}-{:x}", prefix, counter.fetch_add(1, std::memory_order_relaxed) + 1);
}

std::string AccessLog::FormatLine(const http::FinishedRequest& request, std::string_view client,
                                  std::string_view request_id) {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  // Methods reaching here are among the nine the service knows; the route is a registered
  // pattern or a fixed label, so no byte of the line comes from the path or the query. The
  // client is an address ClientAddress parsed, or the peer's as the socket gave it.
  std::string_view method = request.request.method.empty() ? std::string_view("-") : request.request.method;
  if (client.empty()) client = "-";
  return fmt::format("{}.{:03d}Z {} {} {} {} {:.3f}ms {} {}\n", std::string_view(stamp, n),
                     static_cast<int>(ms % 1000), client, method, request.route, request.response.status,
                     static_cast<double>(request.duration.count()) / 1e6, request.bytes, request_id);
}

void AccessLog::Finished(const http::FinishedRequest& request) {
  std::string line =
      FormatLine(request, http::ClientAddressOf(request.request, trusted_proxies_), RequestId(request));
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    pending_ += line;
    wake = pending_.size() >= kFlushBytes;
  }
  if (wake) wake_.notify_one();
}

void AccessLog::Flush() {
  std::unique_lock lock(mutex_);
  // Raising the count under the lock makes the writer's wait condition true. The turn that reads
  // this number also swaps out every line appended before it, so flushed_ reaching the target
  // means their turn is over. A stop request ends the wait too.
  uint64_t target = ++appended_;
  wake_.notify_one();
  written_.wait(lock, [&] { return flushed_ >= target || thread_.get_stop_token().stop_requested(); });
}

void AccessLog::Reopen() {
  {
    std::lock_guard lock(mutex_);
    reopen_ = true;
  }
  wake_.notify_one();
}

bool AccessLog::WriteAll(std::string_view text) {
  while (!text.empty()) {
    // A write may take only part of the text, so the rest is offered again; zero counts as
    // failure, or the loop could spin.
    ssize_t w = ::write(fd_, text.data(), text.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    text.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

void AccessLog::ReopenNow() {
  int fd = OpenForAppend(path_);
  if (fd < 0) return;  // keep the old file until the path can be opened again
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool AccessLog::PathMoved() const {
  struct stat by_path{};
  struct stat by_fd{};
  // A missing path counts as moved, since reopening creates the file anew. Inode numbers are
  // unique only within one device, hence both are compared.
  if (::stat(path_.c_str(), &by_path) != 0) return true;
  if (fd_ < 0 || ::fstat(fd_, &by_fd) != 0) return true;
  return by_path.st_ino != by_fd.st_ino || by_path.st_dev != by_fd.st_dev;
}

void AccessLog::Run(std::stop_token stop) {
  unsigned seen_hangups = g_hangups.load(std::memory_order_relaxed);
  auto next_move_check = std::chrono::steady_clock::now() + kMoveCheckInterval;
  std::string batch;
  for (;;) {
    bool reopen = false;
    uint64_t target = 0;
    bool stopping = false;
    {
      std::unique_lock lock(mutex_);
      // Ends on a stop, a true condition or the interval, and the turn goes on in each case, so a
      // small buffer is taken too.
      wake_.wait_for(lock, stop, kFlushInterval,
                     [&] { return reopen_ || pending_.size() >= kFlushBytes || appended_ > flushed_; });
      // batch is empty here, so the swap leaves pending_ empty and the lock is held briefly. The
      // target is read under the same lock, so it covers only lines already taken.
      batch.swap(pending_);
      target = appended_;
      reopen = reopen_;
      reopen_ = false;
      stopping = stop.stop_requested();
    }
    unsigned hangups = g_hangups.load(std::memory_order_relaxed);
    if (hangups != seen_hangups) {
      seen_hangups = hangups;
      reopen = true;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= next_move_check) {
      next_move_check = now + kMoveCheckInterval;
      if (PathMoved()) reopen = true;
    }
    // After a rotation the lines go to the new file at once; those of the last few milliseconds
    // before it land there too, which no reader of a rotated log minds.
    if (reopen) ReopenNow();
    if (!batch.empty()) {
      if (!WriteAll(batch)) ReopenNow();
      batch.clear();
    }
    {
      std::lock_guard lock(mutex_);
      flushed_ = std::max(flushed_, target);
    }
    written_.notify_all();
    if (stopping) {
      std::lock_guard lock(mutex_);
      // Lines added since the swap get one more turn before the thread ends.
      if (pending_.empty()) return;
    }
  }
}

void InstallReopenOnHangup() {
  struct sigaction action{};
  action.sa_handler = OnHangup;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &action, nullptr);
}

}  // namespace nookery::accesslog
