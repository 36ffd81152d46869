// Backup and restore as an operator runs them: nookery-admin against a running service's database
// and web directory. A household goes out and comes back row for row and byte for byte; damaged,
// foreign and newer archives are refused with nothing changed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "internal/services/backup/backup.hpp"
#include "internal/services/migrations/migrations.hpp"
#include "tests/harness/service_harness.hpp"

namespace fs = std::filesystem;
using nookery::testing::HeaderList;
using nookery::testing::HttpReply;
using nookery::testing::ServiceHarness;

namespace {

// status keeps the child's exit code, or -1 when it did not exit by itself, for instance after a
// signal. Exec adds 100 for a failed chdir or redirect and 101 for a failed execv, so a test that
// expects exactly 0 or 1 also notices that the tool never ran.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads in binary, so NUL bytes and line ends come back unchanged. A file that cannot be opened
// reads as an empty string.
std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The temporary stream is closed at the end of the statement, so the
// bytes are written before a tool is started on them.
void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Runs args[0] without a PATH search, so callers give a full path. Output goes to files rather
// than pipes, which lets the parent simply wait without draining two streams. The file names hold
// only this process's id, so calls within one process must not overlap.
ToolRun Exec(const std::vector<std::string>& args, const fs::path& cwd) {
  fs::path out_file = fs::temp_directory_path() / ("nookery-backup-out-" + std::to_string(getpid()));
  fs::path err_file = out_file.string() + ".err";
  pid_t pid = fork();
  if (pid == 0) {
    // The child leaves through _exit on failure, so the stdio buffers and exit handlers it
    // inherited from the test process do not run a second time.
    if (chdir(cwd.c_str()) != 0) _exit(100);
    if (!freopen(out_file.c_str(), "w", stdout) || !freopen(err_file.c_str(), "w", stderr)) _exit(100);
    // execv takes mutable, null-terminated pointers. The copied strings own that storage and must
    // stay unchanged once their addresses are in argv.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(101);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The files are read only after waitpid, when the child has ended and its output is complete.
  ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, FileText(out_file), FileText(err_file)};
  fs::remove(out_file);
  fs::remove(err_file);
  return run;
}

// NOOKERY_BINARY_DIR must be set in the environment, since the result of getenv goes straight into
// a std::string.
std::string Admin() { return std::string(std::getenv("NOOKERY_BINARY_DIR")) + "/cmd/app/nookery-admin"; }

// The same size and seed give the same bytes on every run. They range over all 256 values, so a
// step that treated photos as text would show up in the comparison.
std::string Binary(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// Builds two parts, the owner's id under the name in `field` and then the file under "files". The
// caller must send the returned content_type with the body, because it carries the boundary. Each
// delimiter is "--" plus the boundary, and the last has a further "--" to end the body.
std::string Multipart(const std::string& field, int64_t id, const std::string& filename, const std::string& content,
                      std::string* content_type) {
  const std::string boundary = "----nookeryBackupBoundary";
  *content_type = "multipart/form-data; boundary=" + boundary;
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"\r\n\r\n" + std::to_string(id) +
         "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + filename +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
}

// Each test gets its own running service from SetUp, and the admin tool works beside it on the
// same database and web directory. FillHousehold sets token_, which Upload and the authorised
// requests need, so it comes before them.
class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }

  // make_unique builds the new harness before the assignment destroys the old one. A test that
  // restarts with other settings resets service_ first, so that two are not alive together.
  void Start(std::map<std::string, std::string> settings) {
    ServiceHarness::Options options;
    options.settings = std::move(settings);
    service_ = std::make_unique<ServiceHarness>(std::move(options));
  }

  fs::path root() const { return service_->web_dir().parent_path(); }
  fs::path app_dir() const { return root() / "cmd" / "app"; }
  fs::path files_dir() const { return service_->web_dir() / "files"; }
  // Runs the tool from cmd/app under the service's root, so whatever it looks up relative to its
  // working directory belongs to this test's service.
  ToolRun RunAdmin(std::vector<std::string> args) const {
    args.insert(args.begin(), Admin());
    return Exec(args, app_dir());
  }

  // Uses EXPECT because ASSERT cannot return from a non-void function. A body that is not JSON or
  // has no "id" then throws, which also fails the test.
  int64_t Id(const HttpReply& reply) const {
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto value = boost::json::parse(reply.body);
    return value.as_object().at("id").as_int64();
  }

  // Places four deep, things with tags, a reminder, photos of a place and of a thing, two users.
  void FillHousehold() {
    token_ = service_->CreateUser("alice", "alice-old-password");
    service_->CreateUser("bob", "bob's «old» password");
    int64_t flat = Id(service_->Json("POST", "/api/v1/places", R"({"title":"Flat"})", token_));
    int64_t kitchen = Id(service_->Json("POST", "/api/v1/places",
                                        R"({"title":"Kitchen","parent_id":)" + std::to_string(flat) + "}", token_));
    int64_t cupboard = Id(service_->Json("POST", "/api/v1/places",
                                         R"({"title":"Cupboard","parent_id":)" + std::to_string(kitchen) + "}", token_));
    int64_t shelf = Id(service_->Json("POST", "/api/v1/places",
                                      R"({"title":"Top shelf","parent_id":)" + std::to_string(cupboard) + "}", token_));
    // The title and description carry Cyrillic, guillemets, a comma and a line break (the \n is a
    // JSON escape that the raw string passes on), text that a dump must quote correctly to bring
    // back.
    int64_t drill = Id(service_->Json(
        "POST", "/api/v1/things",
        R"({"title":"Дрель","description":"18 V, «Bosch»\nline two","place_id":)" + std::to_string(shelf) + "}", token_));
    int64_t tape = Id(service_->Json("POST", "/api/v1/things",
                                     R"({"title":"Tape","place_id":)" + std::to_string(kitchen) + "}", token_));
    int64_t tools = Id(service_->Json("POST", "/api/v1/tags", R"({"title":"tools","style":"red"})", token_));
    int64_t loaned = Id(service_->Json("POST", "/api/v1/tags", R"({"title":"loaned","style":"blue"})", token_));
    // The drill gets both tags and the tape shares one of them, so the link table has repeats on
    // both sides.
    for (auto [tag, thing] : {std::pair{tools, drill}, {tools, tape}, {loaned, drill}}) {
      auto r = service_->Json("POST", "/api/v1/tags/" + std::to_string(tag) + "/thing/" + std::to_string(thing), "", token_);
      EXPECT_EQ(r.status, 200) << r.body;
    }
    auto reminder = service_->Json("POST", "/api/v1/things/notifications",
                                   R"({"thing_id":)" + std::to_string(drill) + R"(,"notification_date":"2027-03-01T09:30:00+02:00"})",
                                   token_);
    EXPECT_EQ(reminder.status, 200) << reminder.body;
    // The contents are random bytes, only the names look like images. 70000 bytes is more than 64
    // KiB, and a single byte is the smallest file that is not empty.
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
    // Table names come from the catalogue, so a table added by a later migration is compared
    // without a change here. Each row is cast whole to text and sorted by it, so the physical
    // order of rows, which a restore may change, does not matter. Sequence positions are not part
    // of this.
    std::map<std::string, std::string> rows;
    std::string tables = service_->Psql("SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY 1");
    std::istringstream lines(tables);
    for (std::string table; std::getline(lines, table);) {
      if (table.empty()) continue;
      rows[table] = service_->Psql("SELECT t::text FROM public.\"" + table + "\" t ORDER BY 1");
    }
    return rows;
  }
  // Keys are paths relative to files_dir(), so two snapshots compare equal only if names and
  // contents both match. A missing directory counts as no files.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    if (!fs::exists(files_dir())) return files;
    for (const auto& entry : fs::recursive_directory_iterator(files_dir())) {
      if (entry.is_regular_file()) files[fs::relative(entry.path(), files_dir()).string()] = FileText(entry.path());
    }
    return files;
  }

  // Drops the tables themselves, not just their rows, so a restore after this has to bring the
  // schema back as well. The files directory is made again, empty.
  void Wipe() const {
    service_->Psql("DROP SCHEMA public CASCADE; CREATE SCHEMA public");
    fs::remove_all(files_dir());
    fs::create_directories(files_dir());
  }

  // Takes the archive's path from the tool's own message, where the name must carry eight digits
  // of date and six of time. Without a match it returns an empty path, which a caller can assert
  // on before using it.
  fs::path BackUp() const {
    ToolRun run = RunAdmin({"backup"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(run.out, m, std::regex(R"(backup written to (\S+/var/backups/nookery-\d{8}-\d{6}\.tar\.gz))")))
        << run.out;
    return m.size() > 1 ? fs::path(m[1].str()) : fs::path();
  }

  std::unique_ptr<ServiceHarness> service_;
  std::string token_;
};

int Status(const HttpReply& r) { return r.status; }

TEST_F(BackupTest, RoundTripBringsBackEveryRowFileAndPassword) {
  FillHousehold();
  const auto rows = Rows();
  const auto files = Files();
  // The three uploads of FillHousehold. Without this check two empty maps could compare equal
  // later on.
  ASSERT_EQ(files.size(), 3u);

  fs::path archive = BackUp();
  ASSERT_FALSE(archive.empty());
  struct stat st {};
  ASSERT_EQ(stat(archive.c_str(), &st), 0);
  // The mask leaves only the permission bits. The archive holds the accounts, so nobody but its
  // owner may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto verified = nookery::services::backup::Verify(archive, root());
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->files, 3);
  EXPECT_EQ(verified->schema_version, nookery::services::migrations::LatestKnown());

  Wipe();
  ToolRun restored = RunAdmin({"restore", archive.string()});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_NE(restored.out.find("place"), std::string::npos) << restored.out;
  EXPECT_EQ(Rows(), rows);
  EXPECT_EQ(Files(), files);

  // The old passwords still open the accounts, and new rows get fresh keys.
  for (auto [name, password] : {std::pair{"alice", "alice-old-password"}, {"bob", "bob's «old» password"}}) {
    boost::json::object body{{"username", name}, {"password", password}};
    EXPECT_EQ(Status(service_->Json("POST", "/api/v1/auth/login", boost::json::serialize(body))), 200) << name;
  }
  // Row comparison does not cover sequences. If the restore left them at their start, this insert
  // would ask for a key that is already taken. The token issued before the wipe must be accepted
  // too.
  EXPECT_EQ(Status(service_->Json("POST", "/api/v1/places", R"({"title":"Attic"})", token_)), 200);

  // A target that holds data is only replaced when asked to.
  ToolRun refused = RunAdmin({"restore", archive.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--replace"), std::string::npos) << refused.err;
  // The rows differ from the snapshot because "Attic" is still there, so the refused restore did
  // not put the old state back. It also gives the --replace run below something to undo.
  EXPECT_NE(Rows(), rows);
  ToolRun replaced = RunAdmin({"restore", archive.string(), "--replace"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(Rows(), rows);
  EXPECT_EQ(Files(), files);
}

// Writes go on while the backup runs; the archive is still one consistent moment.
TEST_F(BackupTest, BackupWhileTheServiceWrites) {
  // The writer adds things to place 1, the first place created in the fresh database. It shares
  // only the two atomics and the unchanging token with the main thread.
  FillHousehold();
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    while (!stop) {
      auto r = service_->Json("POST", "/api/v1/things", R"({"title":"busy","place_id":1})", token_);
      if (r.status == 200) ++written;
    }
  });
  fs::path archive = BackUp();
  stop = true;
  // The writer has to be finished before the restore, or its inserts would meet tables that are
  // being replaced.
  writer.join();
  // Without one accepted write the backup would have had no competition and the test would prove
  // nothing.
  EXPECT_GT(written.load(), 0);
  // The restore's own check compares every table with the manifest's count before it commits.
  ToolRun restored = RunAdmin({"restore", archive.string(), "--replace"});
  EXPECT_EQ(restored.status, 0) << restored.err;
}

namespace {

// Unpacks an archive, lets `change` edit the tree, packs it again.
fs::path Repacked(const fs::path& archive, const fs::path& scratch, const std::function<void(const fs::path&)>& change) {
  // Every call empties the same directory and overwrites the same output, so no edit carries over
  // from an earlier case. The returned archive is valid only until the next call.
  fs::path dir = scratch / "unpacked";
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_EQ(Exec({"/usr/bin/tar", "-xzf", archive.string(), "-C", dir.string()}, scratch).status, 0);
  change(dir);
  fs::path out = scratch / "repacked.tar.gz";
  fs::remove(out);
  std::vector<std::string> args = {"/usr/bin/tar", "-czf", out.string(), "-C", dir.string()};
  // Naming the top-level entries instead of "." stores members as "manifest.json" rather than
  // "./manifest.json".
  for (const auto& entry : fs::directory_iterator(dir)) args.push_back(entry.path().filename().string());
  EXPECT_EQ(Exec(args, scratch).status, 0);
  return out;
}

// Parses and writes back the whole manifest, so fields that `edit` leaves alone keep their values
// and a refusal can be put down to the one change.
void EditManifest(const fs::path& dir, const std::function<void(boost::json::object&)>& edit) {
  auto manifest = boost::json::parse(FileText(dir / "manifest.json"));
  edit(manifest.as_object());
  WriteFile(dir / "manifest.json", boost::json::serialize(manifest));
}

}  // namespace

TEST_F(BackupTest, DamagedForeignAndNewerArchivesAreRefusedWithNothingChanged) {
  FillHousehold();
  fs::path archive = BackUp();
  // Held in memory so that the cases which cut or flip bytes start from an intact copy.
  const std::string good = FileText(archive);
  const auto rows = Rows();
  const auto files = Files();
  fs::path scratch = root() / "scratch";
  fs::create_directories(scratch);

  // `make` runs inside the loop, not while the table is built, because the repacking cases share
  // one output path. `message` is a fragment that must occur in the tool's error output.
  struct Case {
    std::string name;
    std::function<fs::path()> make;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"truncated",
       [&] {
         WriteFile(scratch / "cut.tar.gz", good.substr(0, good.size() / 2));
         return scratch / "cut.tar.gz";
       },
       "damaged or truncated"},
      {"one byte flipped",
       [&] {
         // XOR with 0x10 flips a single bit in the middle and keeps the length. Where that
         // surfaces depends on the compressed data, in decoding or only at a checksum, so only the
         // general word "refused" is expected.
         std::string bad = good;
         bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0x10);
         WriteFile(scratch / "flipped.tar.gz", bad);
         return scratch / "flipped.tar.gz";
       },
       "refused"},
      {"a photo changed after the manifest was written",
       [&] {
         return Repacked(archive, scratch, [](const fs::path& dir) {
           // One changed photo is enough, so the loop stops after the first entry. The manifest
           // still describes the old bytes.
           for (const auto& e : fs::directory_iterator(dir / "files")) {
             WriteFile(e.path(), "not the photo");
             break;
           }
         });
       },
       "does not match its checksum"},
      {"a member the manifest does not list",
       [&] { return Repacked(archive, scratch, [](const fs::path& dir) { WriteFile(dir / "files" / "extra.jpg", "x"); }); },
       "does not list"},
      {"manifest row count that the dump does not hold",
       [&] {
         return Repacked(archive, scratch, [](const fs::path& dir) {
           // The household has two things, the drill and the tape, so a claim of 99 cannot match
           // the dump.
           EditManifest(dir, [](boost::json::object& m) { m["tables"].as_object()["thing"] = 99; });
         });
       },
       "the archive says 99"},
      {"manifest naming a path outside files/",
       [&] {
         return Repacked(archive, scratch, [](const fs::path& dir) {
           EditManifest(dir, [](boost::json::object& m) {
             // The name starts with files/ but its two ".." steps end one level above the
             // directory that holds files. Size and a 64-character digest are filled in, so that
             // the path is what gets the entry refused.
             m["members"].as_array().push_back(boost::json::object{
                 {"name", "files/../../.env"}, {"size", 1}, {"sha256", std::string(64, 'a')}});
           });
         });
       },
       "may not hold"},
      {"newer schema",
       [&] {
         return Repacked(archive, scratch, [](const fs::path& dir) {
           EditManifest(dir, [](boost::json::object& m) {
             // Computed from LatestKnown(), so the case stays one version ahead when migrations
             // are added.
             m["schema_version"] = nookery::services::migrations::LatestKnown() + 1;
           });
         });
       },
       "newer than this build knows"},
      {"newer format",
       [&] {
         return Repacked(archive, scratch, [](const fs::path& dir) {
           EditManifest(dir, [](boost::json::object& m) { m["format_version"] = 2; });
         });
       },
       "backup format 2"},
      {"not a backup of this service",
       [&] {
         return Repacked(archive, scratch, [](const fs::path& dir) {
           fs::remove(dir / "manifest.json");
           WriteFile(dir / "README", "something else");
         });
       },
       "has no manifest"},
      {"not an archive at all",
       [&] {
         WriteFile(scratch / "plain.tar.gz", "hello");
         return scratch / "plain.tar.gz";
       },
       "damaged or truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path bad = c.make();
    // The database holds data, so without --replace the tool would refuse for that reason and the
    // archive's own fault would not be what is tested.
    ToolRun run = RunAdmin({"restore", bad.string(), "--replace"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Compared after each case, so a change is reported under the name of the archive that caused
    // it.
    EXPECT_EQ(Rows(), rows);
    EXPECT_EQ(Files(), files);
  }
  // Nothing of the attempts is left behind beside the files.
  for (const auto& entry : fs::directory_iterator(service_->web_dir())) {
    EXPECT_EQ(entry.path().filename().string().find(".files-restore-"), std::string::npos) << entry.path();
  }
}

TEST_F(BackupTest, KeepsTheNewestBackups) {
  service_.reset();
  Start({{"BACKUP_KEEP", "2"}});
  fs::path dir = root() / "var" / "backups";
  fs::create_directories(dir);
  // With BACKUP_KEEP at 2 the new backup counts as one of the two. Of the three old names only the
  // 2022 one stays, and those from 2020 and 2021 go. mine.tar.gz does not follow the naming
  // pattern and is neither counted nor removed.
  for (std::string old : {"nookery-20200101-000000.tar.gz", "nookery-20210101-000000.tar.gz",
                          "nookery-20220101-000000.tar.gz"}) {
    WriteFile(dir / old, "old");
  }
  WriteFile(dir / "mine.tar.gz", "not one of the service's");
  fs::path made = BackUp();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted to match the expected list: "mine"
  // before "nookery", and 2022 before today's date.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"mine.tar.gz", "nookery-20220101-000000.tar.gz", made.filename().string()}));

  // Another name is written where asked, and nothing is pruned for it.
  ToolRun named = RunAdmin({"backup", (root() / "elsewhere.tar.gz").string()});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(fs::exists(root() / "elsewhere.tar.gz"));
  // The same target a second time must be refused, not overwritten.
  ToolRun again = RunAdmin({"backup", (root() / "elsewhere.tar.gz").string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos);
}

TEST_F(BackupTest, DownloadOverTheApi) {
  FillHousehold();
  EXPECT_EQ(service_->Get("/api/v1/backup").body, R"({"error":"Missing or malformed JWT"})");
  HttpReply reply = service_->Get("/api/v1/backup", token_);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.Header("Content-Type"), "application/gzip");
  // A missing header becomes an empty string, which fails the match instead of throwing.
  EXPECT_TRUE(std::regex_match(reply.Header("Content-Disposition").value_or(""),
                               std::regex(R"(attachment; filename="nookery-\d{8}-\d{6}\.tar\.gz")")));
  fs::path saved = root() / "download.tar.gz";
  WriteFile(saved, reply.body);
  auto verified = nookery::services::backup::Verify(saved, root());
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->files, 3);
  // Nothing of it is kept on the server.
  fs::path dir = root() / "var" / "backups";
  // The directory may be absent or empty, and either shows that the download left no archive
  // there.
  if (fs::exists(dir)) {
    EXPECT_TRUE(fs::is_empty(dir));
  }
}

}  // namespace
