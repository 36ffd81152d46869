// Serves a cached 1 KiB body at /bench.txt and a fixed 403 JSON answer everywhere else, through
// the transport alone, so that vs_nginx.sh can measure the transport before the application
// exists. Usage: http_transport_bench [port] [io_threads] [worker_threads] [inline]; prints the
// port.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/http/server.hpp"

namespace {

class BenchHandler : public nookery::http::RequestHandler {
 public:
  BenchHandler() : file_(1024, 'x') {
    for (size_t i = 63; i < file_.size(); i += 64) file_[i] = '\n';
  }

  void Serve(nookery::http::Request& request, nookery::http::Response& response) override {
    if ((request.method == "GET" || request.method == "HEAD") && request.path == "/bench.txt") {
      response.Send(200, "text/plain; charset=utf-8", file_);
      response.headers.Set("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT");
      return;
    }
    response.Send(403, "application/json", R"({"error":"Missing or malformed JWT"})");
  }

  // Every answer here is ready-made; "inline" as the fourth argument lets the I/O threads serve.
  nookery::http::Deferred ServeInline(nookery::http::Request& request, nookery::http::Response& response) override {
    if (!inline_) return RequestHandler::ServeInline(request, response);
    Serve(request, response);
    return {};
  }
  bool inline_ = false;

  void ServeError(const nookery::Error& error, nookery::http::Response& response) override {
    response.Send(error.is_http() ? error.http_status() : 500, "application/json",
                  R"({"error":")" + error.message() + R"("})");
  }

 private:
  std::string file_;
};

}  // namespace

int main(int argc, char** argv) {
  nookery::http::ServerOptions options;
  std::string port = argc > 1 ? argv[1] : "";
  if (argc > 2) options.io_threads = static_cast<unsigned>(std::atoi(argv[2]));
  if (argc > 3) options.worker_threads = static_cast<unsigned>(std::atoi(argv[3]));
  BenchHandler handler;
  handler.inline_ = argc > 4 && std::string(argv[4]) == "inline";
  auto server = nookery::http::Listen(port, handler, options);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().message().c_str());
    return 1;
  }
  std::printf("%u\n", static_cast<unsigned>((*server)->port()));
  std::fflush(stdout);
  (*server)->Run();
  return 0;
}
