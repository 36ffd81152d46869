/*
 * Runs the admin tool as a child process against a live service and gives tests the means to
 * compare the household before and after. A test starts the service, fills it through the HTTP
 * API, records the database rows and the files, then runs backup and restore and records again.
 * The service instance and the login token are shared state: the service must be started before
 * anything else here is used, and the household filled before a photo is uploaded. Free helpers
 * unpack an archive, let the test alter it and pack it again, so a refusal can be tied to one
 * change.
 */
#pragma once
// The fixture of the backup tests: a running service, nookery-admin run as an operator runs it, a
// household to back up, and the means to take an archive apart and put it together again.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/service_harness.hpp"

namespace nookery::testing::backup {

namespace fs = std::filesystem;
using nookery::testing::HeaderList;
using nookery::testing::HttpReply;
using nookery::testing::ServiceHarness;

// A status of -1 means the child did not exit by itself, for example because a signal ended it.
// Exec adds two codes of its own: 100 when the directory or the output files could not be set up,
// 101 when the program could not be started.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that is missing or cannot be opened reads as an empty string, so compare sizes or
// contents where that difference matters.
inline std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the bytes can be read by a child process as soon as this returns.
inline void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Runs args[0] in `cwd` and waits for it. Output goes to files instead of pipes, so a child that
// writes a lot cannot block on a full pipe while the parent waits. execv does not search PATH,
// which is why callers pass full paths such as /usr/bin/tar.
inline ToolRun Exec(const std::vector<std::string>& args, const fs::path& cwd) {
  // The process id and this counter together name the output files, so parallel test processes,
  // and several runs within one, do not overwrite each other's output.
  static std::atomic<int> runs{0};
  fs::path out_file = fs::temp_directory_path() /
                      ("nookery-backup-out-" + std::to_string(getpid()) + "-" + std::to_string(runs++));
  fs::path err_file = out_file.string() + ".err";
  pid_t pid = fork();
  if (pid == 0) {
    // The child leaves through _exit, so it runs none of the exit handlers it shares with the test
    // process and does not flush the buffers it copied from it.
    if (chdir(cwd.c_str()) != 0) _exit(100);
    if (!freopen(out_file.c_str(), "w", stdout) || !freopen(err_file.c_str(), "w", stderr)) _exit(100);
    // execv wants writable char pointers. They point into `copy`, which must therefore stay alive
    // and unchanged until the call.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(101);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, FileText(out_file), FileText(err_file)};
  fs::remove(out_file);
  fs::remove(err_file);
  return run;
}

// NOOKERY_BINARY_DIR must be set before the tests run: its value goes straight into a std::string,
// which cannot be built from a null pointer.
inline std::string Admin() { return std::string(std::getenv("NOOKERY_BINARY_DIR")) + "/cmd/app/nookery-admin"; }

// The same seed gives the same bytes on every run, and different seeds tell the photos apart. Such
// bytes hardly compress, so an archive grows by roughly `n`.
inline std::string Binary(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// Builds a form with two parts, the id of the owner and the file, and stores the matching header
// in `content_type`, which must not be null. In the body each boundary gets two leading dashes,
// and the last one two trailing dashes as well. `content` must not contain the boundary.
inline std::string Multipart(const std::string& field, int64_t id, const std::string& filename, const std::string& content,
                      std::string* content_type) {
  const std::string boundary = "----nookeryBackupBoundary";
  *content_type = "multipart/form-data; boundary=" + boundary;
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"\r\n\r\n" + std::to_string(id) +
         "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + filename +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
}

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }

  // The instance's key, unless the test gives its own (or none).
  static constexpr const char* kKey = "backup-key-of-this-instance";

  void Start(std::map<std::string, std::string> settings, bool with_schema = true) {
    // try_emplace leaves a key the caller gave alone, even an empty one, which is how a test runs
    // without a key.
    settings.try_emplace("BACKUP_KEY", kKey);
    ServiceHarness::Options options;
    options.with_schema = with_schema;
    options.settings = std::move(settings);
    // The new service is built before the assignment destroys the old one. Tests that restart with
    // other settings therefore call service_.reset() first.
    service_ = std::make_unique<ServiceHarness>(std::move(options));
  }

  fs::path root() const { return service_->web_dir().parent_path(); }
  fs::path app_dir() const { return root() / "cmd" / "app"; }
  fs::path files_dir() const { return service_->web_dir() / "files"; }
  ToolRun RunAdmin(std::vector<std::string> args) const {
    args.insert(args.begin(), Admin());
    return Exec(args, app_dir());
  }

  // A reply without an id is reported with its body first, then parsing or the lookup throws and
  // ends the test. ASSERT cannot be used here because the method returns a value.
  int64_t Id(const HttpReply& reply) const {
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto value = boost::json::parse(reply.body);
    return value.as_object().at("id").as_int64();
  }

  // Places four deep, things with tags, a reminder, photos of a place and of a thing, two users.
  void FillHousehold() {
    token_ = service_->CreateUser("alice", "alice-old-password");
    service_->CreateUser("bob", "bob's «old» password");
    // Each id becomes the next place's parent, giving Flat > Kitchen > Cupboard > Top shelf. Tests
    // rely on Flat having id 1 in a fresh database.
    int64_t flat = Id(service_->Json("POST", "/api/v1/places", R"({"title":"Flat"})", token_));
    int64_t kitchen = Id(service_->Json("POST", "/api/v1/places",
                                        R"({"title":"Kitchen","parent_id":)" + std::to_string(flat) + "}", token_));
    int64_t cupboard = Id(service_->Json("POST", "/api/v1/places",
                                         R"({"title":"Cupboard","parent_id":)" + std::to_string(kitchen) + "}", token_));
    int64_t shelf = Id(service_->Json("POST", "/api/v1/places",
                                      R"({"title":"Top shelf","parent_id":)" + std::to_string(cupboard) + "}", token_));
    int64_t drill = Id(service_->Json(
        "POST", "/api/v1/things",
        R"({"title":"Дрель","description":"18 V, «Bosch»\nline two","place_id":)" + std::to_string(shelf) + "}", token_));
    int64_t tape = Id(service_->Json("POST", "/api/v1/things",
                                     R"({"title":"Tape","place_id":)" + std::to_string(kitchen) + "}", token_));
    int64_t tools = Id(service_->Json("POST", "/api/v1/tags", R"({"title":"tools","style":"red"})", token_));
    int64_t loaned = Id(service_->Json("POST", "/api/v1/tags", R"({"title":"loaned","style":"blue"})", token_));
    for (auto [tag, thing] : {std::pair{tools, drill}, {tools, tape}, {loaned, drill}}) {
      auto r = service_->Json("POST", "/api/v1/tags/" + std::to_string(tag) + "/thing/" + std::to_string(thing), "", token_);
      EXPECT_EQ(r.status, 200) << r.body;
    }
    auto reminder = service_->Json("POST", "/api/v1/things/notifications",
                                   R"({"thing_id":)" + std::to_string(drill) + R"(,"notification_date":"2027-03-01T09:30:00+02:00"})",
                                   token_);
    EXPECT_EQ(reminder.status, 200) << reminder.body;
    // Three files of 70000, 3000 and 1 bytes. Tests count on exactly three, and on none being
    // empty, since some alter a first byte.
    Upload("place_id", flat, "plan.png", Binary(70000, 1));
    Upload("thing_id", drill, "drill.jpg", Binary(3000, 2));
    Upload("thing_id", drill, "box.jpg", Binary(1, 3));
  }

  void Upload(const std::string& field, int64_t id, const std::string& name, const std::string& content) {
    std::string type;
    std::string body = Multipart(field, id, name, content, &type);
    auto reply = service_->Request("POST", "/api/v1/images", body,
                                   {{"Content-Type", type}, {"Authorization", "Bearer " + token_}});
    EXPECT_EQ(reply.status, 200) << reply.body;
  }

  // Every row of every table, as text, and every file with its bytes.
  std::map<std::string, std::string> Rows() const {
    std::map<std::string, std::string> rows;
    std::string tables = service_->Psql("SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1");
    std::istringstream lines(tables);
    for (std::string table; std::getline(lines, table);) {
      if (table.empty()) continue;
      // Sorting by the row's text makes two snapshots comparable even when a restore stored the
      // rows in another physical order.
      rows[table] = service_->Psql("SELECT t::text FROM public.\"" + table + "\" t ORDER BY 1");
    }
    return rows;
  }
  // Keys are paths relative to the files directory. A missing directory gives an empty map, and
  // empty subdirectories do not show.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    if (!fs::exists(files_dir())) return files;
    for (const auto& entry : fs::recursive_directory_iterator(files_dir())) {
      if (entry.is_regular_file()) files[fs::relative(entry.path(), files_dir()).string()] = FileText(entry.path());
    }
    return files;
  }

  // Dropping the schema takes the migration records with it, so a restore afterwards meets a
  // database without tables and an empty files directory.
  void Wipe() const {
    service_->Psql("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
    fs::remove_all(files_dir());
    fs::create_directories(files_dir());
  }

  // Restores `archive` over the household, expecting a refusal that says `message`.
  ToolRun RestoreRefused(const fs::path& archive, bool foreign, const std::string& message) const {
    // With --replace on every call, the refusal cannot come from the target already holding data;
    // it has to come from the archive.
    std::vector<std::string> args = {"restore", archive.string(), "--replace"};
    if (foreign) args.push_back("--foreign");
    ToolRun run = RunAdmin(args);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.err.find("nothing was changed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    return run;
  }

  fs::path BackUp() const {
    ToolRun run = RunAdmin({"backup"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(run.out, m, std::regex(R"(backup written to (\S+/var/backups/nookery-\d{8}-\d{6}\.tar\.gz))")))
        << run.out;
    // Without a match the result is an empty path, which callers can assert on.
    return m.size() > 1 ? fs::path(m[1].str()) : fs::path();
  }

  std::unique_ptr<ServiceHarness> service_;
  std::string token_;
};

// Unpacks an archive, lets `change` edit the tree, packs it again.
// `extra` goes to tar after the names (more options, more members).
inline fs::path Repacked(const fs::path& archive, const fs::path& scratch, const std::function<void(const fs::path&)>& change,
                         const std::vector<std::string>& extra = {}) {
  // Directory and output file have the same names on every call, so one result must be used before
  // the next is made. Clearing the directory keeps one case's edits out of the next.
  fs::path dir = scratch / "unpacked";
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_EQ(Exec({"/usr/bin/tar", "-xzf", archive.string(), "-C", dir.string()}, scratch).status, 0);
  change(dir);
  fs::path out = scratch / "repacked.tar.gz";
  fs::remove(out);
  // The manifest first and its signature second, as the service writes them.
  std::vector<std::string> args = {"/usr/bin/tar", "--sort=name", "-czf", out.string(), "-C", dir.string()};
  // tar keeps the order of names given on its command line, while --sort=name orders what lies
  // inside the directories. With ranks 0, 1 and 2 the order is manifest.json, manifest.sig,
  // database.sql, files.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    auto rank = [](const std::string& n) { return n == "manifest.json" ? 0 : n == "manifest.sig" ? 1 : 2; };
    return std::pair(rank(a), a) < std::pair(rank(b), b);
  });
  args.insert(args.end(), names.begin(), names.end());
  args.insert(args.end(), extra.begin(), extra.end());
  EXPECT_EQ(Exec(args, scratch).status, 0);
  return out;
}

// Leaves manifest.sig as it was, so after an edit the signature no longer fits the manifest. A
// case about a check behind the signature has to restore with --foreign.
inline void EditManifest(const fs::path& dir, const std::function<void(boost::json::object&)>& edit) {
  auto manifest = boost::json::parse(FileText(dir / "manifest.json"));
  edit(manifest.as_object());
  WriteFile(dir / "manifest.json", boost::json::serialize(manifest));
}

}  // namespace nookery::testing::backup
