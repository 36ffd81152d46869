/*
 * Builds a request handler that tests one user's credentials and then picks among three answers by
 * the Accept header: JSON, Prometheus text or the HTML page. The JSON figures come from a
 * background thread that samples in a loop and stores its latest result under a mutex, so a
 * request copies that result and measures nothing itself. The Prometheus text bypasses the thread
 * and is built anew for each request. Credentials are tested before the method and the Accept
 * header, so a caller without them gets 401 whatever else was sent.
 */
#include "internal/metrics/metrics.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "internal/json/writer.hpp"
#include "internal/metrics/proc.hpp"

namespace nookery::metrics {

namespace {

using Digest = std::array<unsigned char, 32>;

Digest Sha256(std::string_view text) {
  Digest out{};
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

// Equal texts in time that depends on neither their content nor their lengths: the digests
// have a fixed size, and CRYPTO_memcmp does not stop at the first difference.
bool SameText(std::string_view a, std::string_view b) {
  Digest da = Sha256(a);
  Digest db = Sha256(b);
  return CRYPTO_memcmp(da.data(), db.data(), da.size()) == 0;
}


// Keeps both decimals, so 12.5 becomes 12.50; ToJson writes the text through Raw as a number.
std::string Fixed(double value) { return fmt::format("{:.2f}", value); }

// The one background thread and the latest figures, shared by every copy of the handler.
class Monitor {
 public:
  // The thread starts in the body, once the other members are initialised, because Run uses them
  // straight away through this.
  explicit Monitor(std::chrono::milliseconds interval) : interval_(interval) {
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }

  // The destructor of thread_ joins afterwards, so destruction waits for a Sample that is still
  // running.
  ~Monitor() {
    thread_.request_stop();
    wake_.notify_all();
  }

  Figures Latest() {
    std::unique_lock lock(mutex_);
    // Holds early callers back until the first sample is stored; without the wait they would get
    // the zeros of a default Figures as if measured.
    ready_.wait(lock, [this] { return measured_; });
    return figures_;
  }

 private:
  void Run(std::stop_token stop) {
    Sampler sampler;
    while (!stop.stop_requested()) {
      // Sampling happens before the lock is taken, so Latest is not held up while the figures are
      // being read.
      Figures f = sampler.Sample();
      std::unique_lock lock(mutex_);
      figures_ = f;
      if (!measured_) {
        measured_ = true;
        ready_.notify_all();
      }
      // The predicate is never true, so a spurious wake-up goes back to waiting and only the
      // timeout or a stop request ends the pause. The lock is released meanwhile, which lets
      // Latest in. The pause starts after the sample, so one round lasts the interval plus the
      // sampling time.
      wake_.wait_for(lock, stop, interval_, [] { return false; });
    }
  }

  std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable ready_;
  // The wait_for that takes a stop token exists only on condition_variable_any.
  std::condition_variable_any wake_;
  Figures figures_;
  bool measured_ = false;
  std::jthread thread_;  // last, so it stops before the members it uses go
};

struct Settings {
  std::string user;
  std::string password;
};

void Unauthorized(http::Response& response) {
  response.headers.Set("WWW-Authenticate", "basic realm=" + std::string(kRealm));
  response.Send(401, "text/plain; charset=utf-8", "Unauthorized");
}

}  // namespace


bool CheckBasicAuth(std::string_view authorization, std::string_view user, std::string_view password) {
  // Five letters of scheme and a separator make 6 characters, so at least 7 are needed; this also
  // keeps substr(6) within the text.
  if (authorization.size() <= 6 || !http::EqualsIgnoreCase(authorization.substr(0, 5), "basic")) return false;
  std::string decoded;
  if (!DecodeBase64(authorization.substr(6), decoded)) return false;
  // Only the first colon splits, so ann:a:b gives the user ann and the password a:b.
  size_t colon = decoded.find(':');
  if (colon == std::string::npos) return false;
  std::string_view given_user = std::string_view(decoded).substr(0, colon);
  std::string_view given_password = std::string_view(decoded).substr(colon + 1);
  // Both comparisons always run, so the time says nothing about which one failed.
  bool user_ok = SameText(given_user, user);
  bool password_ok = SameText(given_password, password);
  // A single & evaluates all operands, where && would stop at the first false one.
  return user_ok & password_ok & !password.empty();
}

std::string ToJson(const Figures& f, const MailFigures* mail) {
  json::Writer w(192);
  w.BeginObject();
  w.Key("pid").BeginObject();
  w.Key("cpu").Raw(Fixed(f.pid.cpu));
  w.Key("ram").Raw(std::to_string(f.pid.ram));
  w.Key("conns").Int(f.pid.conns);
  w.EndObject();
  w.Key("os").BeginObject();
  w.Key("cpu").Raw(Fixed(f.os.cpu));
  w.Key("ram").Raw(std::to_string(f.os.ram));
  w.Key("total_ram").Raw(std::to_string(f.os.total_ram));
  w.Key("load_avg").Raw(Fixed(f.os.load_avg));
  w.Key("conns").Int(f.os.conns);
  w.EndObject();
  // Null leaves the key out altogether, so a reader can tell absent mail figures from zero mails.
  if (mail) {
    w.Key("mail").BeginObject();
    for (const auto& [kind, figures] : {std::pair{"alert", mail->alert}, std::pair{"digest", mail->digest}}) {
      w.Key(kind).BeginObject();
      w.Key("sent").Raw(std::to_string(figures.sent));
      w.Key("failed").Raw(std::to_string(figures.failed));
      w.EndObject();
    }
    w.EndObject();
  }
  w.EndObject();
  return w.Take();
}

http::Handler New(std::string user, std::string password, Options options) {
  auto settings = std::make_shared<const Settings>(Settings{std::move(user), std::move(password)});
  auto monitor = std::make_shared<Monitor>(options.interval);
  auto sources = std::make_shared<const Options>(std::move(options));
  return [settings, monitor, sources](http::Context& ctx) -> MaybeError {
    const http::Request& request = ctx.request();
    auto authorization = request.headers.Get("Authorization");
    if (!authorization || !CheckBasicAuth(*authorization, settings->user, settings->password)) {
      Unauthorized(ctx.response());
      return std::nullopt;
    }
    if (request.method == "HEAD") {
      ctx.response().headers.Set("Allow", "GET");
      // The refusal is returned as an error for the caller to answer, unlike the 401, which is
      // already written when nullopt is returned.
      return HttpError(405, "Method Not Allowed");
    }
    auto accept = request.headers.Get("Accept");
    // The whole header must equal this text: a list such as application/json, text/html does not
    // match and goes on to the checks below.
    if (accept && *accept == "application/json") {
      std::optional<MailFigures> mail;
      if (sources->mail) mail = sources->mail();
      // The pointer refers to the local optional, which outlives the ToJson call.
      ctx.Json(200, ToJson(monitor->Latest(), mail ? &*mail : nullptr));
      return std::nullopt;
    }
    if (accept && WantsPrometheus(*accept)) {
      ctx.response().headers.Set("Cache-Control", "no-store");
      ctx.response().Send(200, kPrometheusContentType, PrometheusText(*sources));
      return std::nullopt;
    }
    ctx.response().Send(200, "text/html; charset=utf-8", std::string(Page()));
    return std::nullopt;
  };
}

http::Handler New(const interfaces::Env& env, Options options) {
  return New(env.GetBasicAuthUser(), env.GetBasicAuthPassword(), options);
}

}  // namespace nookery::metrics
