#pragma once
// A throwaway PostgreSQL cluster for the tests of one process.
//
// The cluster lives in a fresh temp dir, listens on a free loopback port with password
// authentication, and is stopped and removed when the process ends (also when it dies: a small
// watchdog process cleans up once the test process is gone). Several test processes may run at
// once; each has its own dir and port.

#include <mutex>
#include <string>
#include <sys/types.h>

namespace nookery::testing {

class PgCluster {
 public:
  // One cluster per test process, started on first use, stopped at exit.
  static PgCluster& Shared();

  std::string host() const { return "127.0.0.1"; }
  int port() const { return port_; }
  std::string user() const { return user_; }
  std::string password() const { return password_; }

  // A new empty database with a unique name; with_schema applies every migration of
  // <source dir>/db/migrations to it and records each in schema_migrations. Returns the database name.
  std::string CreateDatabase(bool with_schema = true);

  // Keyword/value connection string for libpq, sessions in UTC.
  std::string ConnectionString(const std::string& dbname) const;

  // Runs SQL through psql (-X -A -t -q, stopping at the first error) and returns its stdout.
  // A failure is reported to the running test and its stderr returned instead.
  std::string Psql(const std::string& dbname, const std::string& sql) const;

  // Returns once the database's clock has passed the instant `instant_sql` yields (a timestamptz
  // expression or scalar query): the database waits for its own time instead of the test guessing.
  void AwaitDatabaseTime(const std::string& dbname, const std::string& instant_sql) const;

  // Stop is an immediate shutdown; Start brings the same cluster back on the same port.
  void Stop();
  void Start();
  void Restart();

  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

 private:
  PgCluster();
  void InitDataDir();
  void WriteSettings();
  bool StartOnce(std::string* failure);
  void StartWatchdog();

  std::string dir_;       // the temp dir: data/, the socket and the server log
  std::string data_dir_;
  std::string user_ = "nookery_test";
  std::string password_;
  int port_ = 0;
  pid_t postmaster_ = -1;
  int watchdog_fd_ = -1;  // write end of the watchdog's pipe
  bool as_postgres_ = false;
  uid_t pg_uid_ = 0;
  gid_t pg_gid_ = 0;
  std::mutex mutex_;      // Start/Stop and the database counter
  int databases_ = 0;
};

}  // namespace nookery::testing
