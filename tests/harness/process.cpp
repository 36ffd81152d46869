/*
 * Finds loopback ports and runs child programs for the tests. Constructing a Child starts the
 * program; the caller then polls it with Await or Running, blocks in Wait, or ends it with Kill.
 * These share pid_, which is positive until the child is reaped and -1 afterwards, so no later
 * call waits for or signals a process id the system may have given to another process. RunProgram
 * wraps one whole run and reads the output back.
 */
#include "tests/harness/process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace nookery::testing {

namespace fs = std::filesystem;

// Binding with port 0 makes the kernel pick a port, which getsockname then reads. The socket is
// closed so that the program under test can bind the number.
uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool PortAnswers(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string BuiltProgram(std::string_view name) {
  const char* dir = std::getenv("NOOKERY_BINARY_DIR");
  return (fs::path(dir ? dir : ".") / "cmd" / "app" / name).string();
}

namespace {

// Returns -1 for an empty path, meaning the child keeps the inherited stream. O_CLOEXEC does not
// pass to the dup2 copies, so descriptors 1 and 2 stay open across exec.
int OpenOutput(const fs::path& path, bool truncate) {
  if (path.empty()) return -1;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND), 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  return fd;
}

// Folds death by signal into the exit code as shells do: SIGKILL, 9, gives 137.
int ExitStatus(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

Child::Child(const ChildOptions& options) {
  // Everything the child needs is prepared here: between fork and exec it only makes
  // async-signal-safe calls, since the test process may have threads.
  std::vector<std::string> argv = options.argv;
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& extra : options.env) {
      // Compares names up to and including the `=`, so an extra `PATH=/x` replaces PATH but not
      // PATH_INFO.
      replaced = replaced || entry.substr(0, entry.find('=') + 1) == extra.substr(0, extra.find('=') + 1);
    }
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int out = OpenOutput(options.out, options.truncate);
  // One shared descriptor means one file offset; opened twice with truncation, the two streams
  // would overwrite each other.
  const int err = options.err == options.out ? out : OpenOutput(options.err, options.truncate);
  const std::string cwd = options.cwd.string();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    if (out >= 0) dup2(out, 1);
    if (err >= 0) dup2(err, 2);
    // Keep the child off the test's other descriptors (ctest's pipes among them).
    close_range(3, ~0U, 0);
    // Status 100 means the directory change failed and 101 below that exec did; _exit skips the
    // exit handlers and buffers copied from the parent.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(100);
    execve(args[0], args.data(), envp.data());
    _exit(101);
  }
  if (out >= 0) ::close(out);
  if (err >= 0 && err != out) ::close(err);
}

Child::State Child::Await(uint16_t port, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    // Asked first, so a dead child is reported as ended even if something else answers on the
    // port.
    if (!Running()) return State::kEnded;
    if (port != 0 && PortAnswers(port)) return State::kListening;
    if (std::chrono::steady_clock::now() > deadline) return State::kTimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Child::Running() {
  int wstatus = 0;
  // WNOHANG returns at once. If the child has ended, this reaps it and keeps the status for a
  // later Wait.
  if (pid_ > 0 && waitpid(pid_, &wstatus, WNOHANG) == pid_) {
    status_ = ExitStatus(wstatus);
    pid_ = -1;
  }
  return pid_ > 0;
}

int Child::Wait() {
  int wstatus = 0;
  if (pid_ > 0 && waitpid(pid_, &wstatus, 0) == pid_) {
    status_ = ExitStatus(wstatus);
    pid_ = -1;
  }
  return status_;
}

// Reaps the child too, but leaves status_ as it was.
void Child::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int wstatus = 0;
  waitpid(pid_, &wstatus, 0);
  pid_ = -1;
}

ProgramRun RunProgram(const fs::path& cwd, std::vector<std::string> argv) {
  ProgramRun run;
  {
    // Truncation keeps output of an earlier run in the same directory out of the result.
    Child child({.cwd = cwd, .argv = std::move(argv), .out = cwd / "out.txt", .err = cwd / "err.txt", .truncate = true});
    run.status = child.Wait();
  }
  run.out = FileText(cwd / "out.txt");
  run.err = FileText(cwd / "err.txt");
  return run;
}

}  // namespace nookery::testing
