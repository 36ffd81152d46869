#pragma once
// Real processes for the tests that run the built programs themselves: a free port, a child in a
// directory of its own with its output in files, and waits on what the child does, never on time.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nookery::testing {

// A loopback port nothing listens on right now.
uint16_t FreePort();
// Whether something accepts connections on the loopback port.
bool PortAnswers(uint16_t port);
// A program of this build, e.g. "nookery" or "nookery-admin".
std::string BuiltProgram(std::string_view name);

struct ChildOptions {
  std::filesystem::path cwd{};
  std::vector<std::string> argv{};  // argv[0] is the program's path
  std::vector<std::string> env{};   // "NAME=value" added to this process's environment
  std::filesystem::path out{};      // stdout's file (appended); empty keeps this process's
  std::filesystem::path err{};      // stderr's file (appended); empty keeps this process's
  bool truncate = false;            // start the files empty instead of appending
};

// A child process, killed by its id when dropped.
class Child {
 public:
  explicit Child(const ChildOptions& options);
  ~Child() { Kill(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  enum class State { kListening, kEnded, kTimedOut };
  // Waits until the child ends or, when `port` is not 0, until the port answers; gives up after
  // `within`, a bound for a broken child rather than a guess at how long a good one takes.
  State Await(uint16_t port, std::chrono::milliseconds within);
  // The exit status once the child has ended (128 + signal when a signal ended it), else -1.
  int status() const { return status_; }
  // Waits for the child's end and returns status().
  int Wait();
  // Reaps the child once it has ended, so that Kill never signals a reused id.
  bool Running();
  void Kill();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs a program to its end in `cwd` and collects what it wrote (in out.txt and err.txt there).
ProgramRun RunProgram(const std::filesystem::path& cwd, std::vector<std::string> argv);

}  // namespace nookery::testing
