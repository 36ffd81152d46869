/*
 * Runs a private PostgreSQL server for the tests of one process, in a temp directory of its own.
 * The constructor makes the directory, starts a watchdog that cleans up after the process, runs
 * initdb and then starts the server on a free loopback port; tests then ask for fresh databases
 * and connection strings. External programs are started through Spawn, and Run adds collecting
 * their output. postmaster_ is -1 while no server runs, and mutex_ guards stopping, starting and
 * the database counter.
 */
#include "tests/support/pg_cluster.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "internal/services/db/conninfo.hpp"

extern char** environ;

namespace nookery::testing {
namespace {

#ifndef NOOKERY_DEFAULT_SOURCE_DIR
#define NOOKERY_DEFAULT_SOURCE_DIR ""
#endif
#ifndef NOOKERY_PG_BINDIR
#define NOOKERY_PG_BINDIR "/usr/lib/postgresql/15/bin"
#endif

std::string PgBin(const char* name) { return std::string(NOOKERY_PG_BINDIR) + "/" + name; }

// The environment variable wins over the directory compiled in; set but empty, it counts as unset.
std::string SourceDir() {
  const char* env = std::getenv("NOOKERY_SOURCE_DIR");
  if (env != nullptr && *env != '\0') return env;
  return NOOKERY_DEFAULT_SOURCE_DIR;
}

struct Migration {
  int version;
  std::string name;  // file name without number and extension: plain [a-z0-9_]
  std::string path;
};

// db/migrations/NNNN_name.sql of the source tree, in version order.
std::vector<Migration> Migrations() {
  std::vector<Migration> found;
  const std::filesystem::path dir = std::filesystem::path(SourceDir()) / "db" / "migrations";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string file = entry.path().filename().string();
    // The shortest name that passes has ten characters, such as 0001_a.sql; the length check also
    // has to come before file[4] is read.
    if (file.size() < 10 || entry.path().extension() != ".sql" || file[4] != '_') continue;
    // Nine characters are not part of the name: four digits, the underscore and ".sql". For
    // 0001_init.sql, 13 - 9 = 4 characters from position 5 give "init".
    std::string name = file.substr(5, file.size() - 9);
    // CreateDatabase puts the name between quotes in an SQL statement without escaping it, so
    // nothing but these characters may get through.
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) continue;
    found.push_back({std::stoi(file.substr(0, 4)), name, entry.path().string()});
  }
  // The directory iterator promises no order, and later migrations may build on earlier ones.
  std::sort(found.begin(), found.end(), [](const Migration& a, const Migration& b) { return a.version < b.version; });
  return found;
}

struct SpawnOptions {
  // uid and gid take effect only when this is set; otherwise the child keeps the user of the test
  // process.
  bool as_postgres = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string cwd;
  std::vector<std::string> extra_env;
  int stdout_fd = -1;  // -1: /dev/null
  int stderr_fd = -1;
  bool new_session = false;
};

// fork+exec with everything the child needs prepared beforehand: between fork and exec the
// child only makes async-signal-safe calls, since the test process may have threads.
pid_t Spawn(const std::vector<std::string>& argv, const SpawnOptions& options, int stdin_fd = -1) {
  std::vector<char*> args;
  // execve wants non-const pointers but does not write through them; the strings stay owned by
  // argv, which outlives the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  for (const auto& e : options.extra_env) env_strings.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    if (options.new_session) setsid();
    // The copies dup2 makes at 0, 1 and 2 lack the close-on-exec flag of their sources, so they
    // survive execve. This has to happen before the higher descriptors are closed.
    dup2(stdin_fd >= 0 ? stdin_fd : devnull, 0);
    dup2(options.stdout_fd >= 0 ? options.stdout_fd : devnull, 1);
    dup2(options.stderr_fd >= 0 ? options.stderr_fd : devnull, 2);
    // Keep the server and the watchdog off the test's other descriptors (ctest's pipes among them).
    close_range(3, ~0U, 0);
    if (options.as_postgres) {
      gid_t gid = options.gid;
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups.
      if (setgroups(1, &gid) != 0 || setgid(options.gid) != 0 || setuid(options.uid) != 0) _exit(126);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stream buffers copied from
    // the test process, which must not run twice.
    _exit(127);
  }
  close(devnull);
  return pid;
}

struct RunResult {
  int status = -1;  // exit code, or -1 when killed
  std::string out;
  std::string err;
};

// Runs a program to its end and collects both output streams. The options are a copy because the
// pipe ends are filled in here.
RunResult Run(const std::vector<std::string>& argv, SpawnOptions options) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  options.stdout_fd = out_pipe[1];
  options.stderr_fd = err_pipe[1];
  pid_t pid = Spawn(argv, options);
  // As long as this process held the write ends, the reads below would never see end of file and
  // the loop would not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);

  RunResult result;
  std::array<pollfd, 2> fds{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open_fds = 2;
  char buffer[8192];
  while (open_fds > 0) {
    // Waits on both pipes at once: reading one to its end first could leave the child blocked on
    // the other, once that one is full.
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the closed pipe stays in the array without being
        // reported again.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  // Waits only after both pipes are drained, and tries again when a signal interrupts the call.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// psql takes the password from the environment, so it neither prompts nor shows it among its
// arguments.
SpawnOptions PsqlOptions(const std::string& password) {
  SpawnOptions options;
  options.extra_env.push_back("PGPASSWORD=" + password);
  return options;
}

int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reports.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("could not find a free port");
  }
  // From here on the port is unreserved, so the caller has to be ready for a failed bind.
  close(fd);
  return ntohs(addr.sin_port);
}

std::string RandomHex(size_t bytes) {
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  std::string raw(bytes, '\0');
  if (!urandom.read(raw.data(), static_cast<std::streamsize>(bytes))) {
    throw std::runtime_error("could not read /dev/urandom");
  }
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // unsigned char keeps bytes from 0x80 up positive; a negative value would index outside the
  // digits. Each byte gives two characters, so 16 bytes make a password of 32.
  for (unsigned char c : raw) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  return hex;
}

// A file that cannot be opened gives an empty string; StartOnce relies on this while the pid file
// does not exist yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

PgCluster& PgCluster::Shared() {
  // Built on the first call, even when several threads arrive at once, and destroyed at normal
  // exit. If the constructor throws, the next call tries again.
  static PgCluster cluster;
  return cluster;
}

PgCluster::PgCluster() {
  // PostgreSQL refuses to run as root, so a root test process hands the server's work to the
  // postgres user.
  if (geteuid() == 0) {
    passwd* pw = getpwnam("postgres");
    if (pw == nullptr) throw std::runtime_error("running as root, but there is no postgres user");
    as_postgres_ = true;
    pg_uid_ = pw->pw_uid;
    pg_gid_ = pw->pw_gid;
  }
  char tmpl[] = "/tmp/nookery-pg-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  data_dir_ = dir_ + "/data";
  // mkdtemp makes the directory accessible to its owner only, so postgres could not enter it
  // otherwise.
  if (as_postgres_ && chown(dir_.c_str(), pg_uid_, pg_gid_) != 0) {
    throw std::runtime_error("could not hand " + dir_ + " to postgres");
  }
  // Comes before the steps that can fail: no destructor runs after a constructor throws, so then
  // only the watchdog can remove the directory.
  StartWatchdog();
  password_ = RandomHex(16);
  InitDataDir();
  std::string failure;
  // Another process may take the port between choosing and binding it: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = FreeLoopbackPort();
    if (StartOnce(&failure)) return;
  }
  throw std::runtime_error("PostgreSQL did not start: " + failure);
}

PgCluster::~PgCluster() {
  // The server goes first, so that the watchdog does not delete the data directory under a running
  // one.
  Stop();
  if (watchdog_fd_ >= 0) {
    close(watchdog_fd_);  // the watchdog now removes the dir
    watchdog_fd_ = -1;
  }
}

// A process of its own that waits for this process to end (its pipe closes however this
// process dies), then stops the server if it still runs and removes the temp dir.
void PgCluster::StartWatchdog() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The shell gets the temp directory as $0. cat blocks until the pipe closes; then the first line
  // of the pid file names the server to stop, and the loop waits for it to be gone before its
  // files are deleted.
  static const char* script =
      "cat >/dev/null\n"
      "pidfile=\"$0/data/postmaster.pid\"\n"
      "if [ -f \"$pidfile\" ]; then\n"
      "  pid=$(head -n 1 \"$pidfile\")\n"
      "  if [ -n \"$pid\" ] && kill -QUIT \"$pid\" 2>/dev/null; then\n"
      "    while kill -0 \"$pid\" 2>/dev/null; do sleep 0.05; done\n"
      "  fi\n"
      "fi\n"
      "rm -rf \"$0\"\n";
  SpawnOptions options;
  // In a session of its own, the watchdog is not hit by a Ctrl-C meant for the tests.
  options.new_session = true;
  // The pid is dropped because nobody waits for this process: it has to outlive the one that
  // started it.
  Spawn({"/bin/sh", "-c", script, dir_}, options, fds[0]);
  close(fds[0]);
  // Holding this end open is the sign of life. It is close-on-exec, so programs started by the
  // tests do not keep it open after this process ends.
  watchdog_fd_ = fds[1];
}

void PgCluster::InitDataDir() {
  std::string pwfile = dir_ + "/pwfile";
  {
    std::ofstream out(pwfile);
    out << password_ << "\n";
  }
  chmod(pwfile.c_str(), 0600);
  if (as_postgres_ && chown(pwfile.c_str(), pg_uid_, pg_gid_) != 0) {
    throw std::runtime_error("could not hand the password file to postgres");
  }
  SpawnOptions options;
  options.as_postgres = as_postgres_;
  options.uid = pg_uid_;
  options.gid = pg_gid_;
  options.cwd = dir_;
  RunResult r = Run({PgBin("initdb"), "-D", data_dir_, "--encoding=UTF8", "--locale=C.UTF-8",
                     "-U", user_, "--pwfile=" + pwfile, "--auth-host=scram-sha-256",
                     "--auth-local=scram-sha-256", "--no-sync"},
                    options);
  // Done before the status is checked, so the password file goes away after a failed initdb too.
  std::filesystem::remove(pwfile);
  if (r.status != 0) throw std::runtime_error("initdb failed: " + r.err + r.out);
}

// Starts the server on port_ and waits until it answers. False means it ended early or took over
// 60 seconds; then it has been reaped, postmaster_ is -1 again and failure holds the log, so the
// caller may try another port.
bool PgCluster::StartOnce(std::string* failure) {
  std::string log_path = dir_ + "/server.log";
  // Appends, so after several attempts or a restart the log holds the output of all of them.
  int log_fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) throw std::runtime_error("could not open " + log_path);
  SpawnOptions options;
  options.as_postgres = as_postgres_;
  options.uid = pg_uid_;
  options.gid = pg_gid_;
  options.cwd = dir_;
  options.stdout_fd = log_fd;
  options.stderr_fd = log_fd;
  // Settings on the command line rather than in the data dir, so a restart reuses them as they are.
  postmaster_ = Spawn({PgBin("postgres"), "-D", data_dir_, "-p", std::to_string(port_),
                       "-c", "listen_addresses=127.0.0.1", "-c", "unix_socket_directories=" + dir_,
                       "-c", "fsync=off", "-c", "full_page_writes=off",
                       "-c", "random_page_cost=1.1", "-c", "max_connections=200",
                       "-c", "logging_collector=off"},
                      options);
  close(log_fd);

  // Ready when our own postmaster says so in its pid file and answers on the port (the pid
  // file check keeps another process's server on a reused port from passing for ours).
  std::string probe = "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=postgres connect_timeout=5";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // With WNOHANG this returns at once, and gives the pid only if the server has ended, which
    // also reaps it.
    if (waitpid(postmaster_, &status, WNOHANG) == postmaster_) {
      postmaster_ = -1;
      *failure = ReadFile(log_path);
      return false;
    }
    std::string pidfile = ReadFile(data_dir_ + "/postmaster.pid");
    // The newline after the pid rules out longer numbers with the same start: 412 must not match a
    // file that begins with 4127.
    bool ready = pidfile.rfind(std::to_string(postmaster_) + "\n", 0) == 0 &&
                 pidfile.find("\nready") != std::string::npos;
    if (ready && PQping(probe.c_str()) == PQPING_OK) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(postmaster_, SIGQUIT);
  waitpid(postmaster_, nullptr, 0);
  postmaster_ = -1;
  *failure = "not ready within 60 s\n" + ReadFile(log_path);
  return false;
}

// Does nothing when no server runs, so the destructor may call it after a test already has.
void PgCluster::Stop() {
  std::lock_guard lock(mutex_);
  if (postmaster_ <= 0) return;
  // SIGQUIT is the immediate shutdown: what pg_ctl stop -m immediate sends.
  kill(postmaster_, SIGQUIT);
  // Waiting here means that the process is gone before Start uses the same port and data directory
  // again.
  while (waitpid(postmaster_, nullptr, 0) < 0 && errno == EINTR) {
  }
  postmaster_ = -1;
}

// Keeps port_, password and data directory, so connection strings handed out earlier still work
// after a restart.
void PgCluster::Start() {
  std::lock_guard lock(mutex_);
  if (postmaster_ > 0) return;
  std::string failure;
  if (!StartOnce(&failure)) throw std::runtime_error("PostgreSQL did not restart: " + failure);
}

// Takes no lock of its own; Stop and Start each lock in turn.
void PgCluster::Restart() {
  Stop();
  Start();
}

std::string PgCluster::CreateDatabase(bool with_schema) {
  std::string name;
  {
    // Held only for the counter, so several threads can create databases side by side. Process
    // 4127 gets test_4127_1, then test_4127_2.
    std::lock_guard lock(mutex_);
    name = "test_" + std::to_string(getpid()) + "_" + std::to_string(++databases_);
  }
  Psql("postgres", "CREATE DATABASE " + name);
  if (with_schema) {
    // Every migration in name order, in one transaction, recorded as the service records them.
    std::vector<std::string> argv = {PgBin("psql"), "-X", "-A", "-t", "-q", "-1", "-v", "ON_ERROR_STOP=1", "-h",
                                     host(), "-p", std::to_string(port_), "-U", user_, "-d", name, "-c",
                                     "CREATE TABLE schema_migrations (version integer PRIMARY KEY, name text NOT NULL, "
                                     "applied_at timestamptz NOT NULL DEFAULT now())"};
    // psql runs its -c and -f arguments in the order given, so each migration is followed by its
    // own record.
    for (const Migration& migration : Migrations()) {
      argv.insert(argv.end(), {"-f", migration.path, "-c",
                               "INSERT INTO schema_migrations (version, name) VALUES (" +
                                   std::to_string(migration.version) + ", '" + migration.name + "')"});
    }
    RunResult r = Run(argv, PsqlOptions(password_));
    // Marks the test as failed but still returns the name, so the caller goes on with a database
    // that lacks the schema.
    if (r.status != 0) ADD_FAILURE() << "applying db/migrations failed: " << r.err;
  }
  return name;
}

std::string PgCluster::ConnectionString(const std::string& dbname) const {
  using db::QuoteConninfoValue;
  return "host=" + QuoteConninfoValue(host()) + " port=" + std::to_string(port_) +
         " user=" + QuoteConninfoValue(user_) + " password=" + QuoteConninfoValue(password_) +
         " dbname=" + QuoteConninfoValue(dbname) + " sslmode=disable options='-c TimeZone=UTC'";
}

// Returns bare rows without header or alignment, so SELECT 1 gives "1" and a newline. On an error
// the test is marked as failed and the error text comes back in place of rows; nothing is thrown.
std::string PgCluster::Psql(const std::string& dbname, const std::string& sql) const {
  RunResult r = Run({PgBin("psql"), "-X", "-A", "-t", "-q", "-v", "ON_ERROR_STOP=1", "-h", host(), "-p",
                     std::to_string(port_), "-U", user_, "-d", dbname, "-c", sql},
                    PsqlOptions(password_));
  if (r.status != 0) {
    ADD_FAILURE() << "psql failed on «" << sql << "»: " << r.err;
    return r.err;
  }
  return r.out;
}

// Waits by the database's clock, not this process's. An instant 2.5 seconds ahead sleeps that
// long, and GREATEST turns one already past into no wait. instant_sql is an SQL expression, not a
// quoted value.
void PgCluster::AwaitDatabaseTime(const std::string& dbname, const std::string& instant_sql) const {
  Psql(dbname, "SELECT pg_sleep(GREATEST(0, EXTRACT(EPOCH FROM ((" + instant_sql + ") - clock_timestamp()))))");
}

}  // namespace nookery::testing
