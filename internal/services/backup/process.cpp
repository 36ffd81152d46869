/*
 * Runs a child program to completion and turns its outcome into nothing or a one-piece error. The
 * environment and arguments are first built as owned strings with pointer arrays over them; the
 * child is then spawned with its three standard streams redirected. Its standard error is drained
 * to the end before its exit status is collected, since a child stuck on a full pipe would never
 * exit.
 */
#include "internal/services/backup/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace nookery::services::backup {

MaybeError RunProcess(const ProcessCommand& command) {
  if (command.argv.empty()) return Error("no program to run");
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& extra : command.extra_env) {
      // Both sides keep the '=', so an extra `PG=x` does not displace an inherited `PGHOST=y`.
      if (entry.substr(0, entry.find('=') + 1) == std::string_view(extra).substr(0, extra.find('=') + 1)) replaced = true;
    }
    if (!replaced) env_strings.emplace_back(entry);
  }
  for (const auto& extra : command.extra_env) env_strings.push_back(extra);
  std::vector<char*> envp;
  // Pointers are taken only once env_strings is complete, because growing it could move the
  // strings.
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = command.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (command.stdout_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, command.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  // The duplicate on descriptor 2 loses close-on-exec, while the original pipe ends close in the
  // child.
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // With this copy of the write end open, the read loop would never see end of file.
  close(err_pipe[1]);
  if (spawned != 0) {
    close(err_pipe[0]);
    return Error("cannot run " + command.argv[0] + ": " + std::strerror(spawned));
  }
  std::string err;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(err_pipe[0], buffer, sizeof buffer);
    if (n > 0) {
      // Past the cap, output is still read but dropped, so the child can keep writing.
      if (err.size() < 16384) err.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
  std::string program = command.argv[0].substr(command.argv[0].rfind('/') + 1);
  if (err.empty()) err = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status)) : "killed";
  return Error(program + ": " + err);
}

}  // namespace nookery::services::backup
