// The real nookery process killed with SIGKILL again and again while uploads and deletions run,
// then started once more: within a minute every image row has its file, every file in files/ is
// named by a row (thumbnails by their photo's row), no temporary file and no journal entry is left.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/process.hpp"
#include "tests/harness/service_harness.hpp"
#include "tests/support/pg_cluster.hpp"

namespace {

namespace fs = std::filesystem;
using nookery::testing::BuiltProgram;
using nookery::testing::Child;
using nookery::testing::ChildOptions;
using nookery::testing::FreePort;
using nookery::testing::HeaderList;
using nookery::testing::PgCluster;
using nookery::testing::SendHttp;
using nookery::testing::ServiceHarness;

// Runs the nookery program as a process of its own and kills it six times while six threads upload
// images and delete things, images and places. Process keeps one directory and one port across
// restarts, so each start finds what the kill before it left behind. After the last start,
// Disagreement compares the image rows, the files directory and the journal until they agree or a
// minute has passed. Lines turns psql output into rows and drops empty lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The service binary in a directory of its own, on the harness's database.
class Process {
 public:
  // The port is chosen once and written to .env, so it stays the same for each later Start.
  Process(const ServiceHarness& db, fs::path dir) : dir_(std::move(dir)), port_(FreePort()) {
    fs::create_directories(dir_ / "cmd" / "app");
    fs::create_directories(dir_ / "web" / "files");
    PgCluster& pg = PgCluster::Shared();
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Start. JWT_SECRET_KEY has to match the key behind the token from db.CreateUser, or the
    // process would refuse it.
    std::ofstream(dir_ / ".env") << "APP_PORT=" << port_ << "\nDB_HOST=127.0.0.1\nDB_PORT=" << pg.port()
                                 << "\nDB_NAME=" << db.dbname() << "\nDB_USER=" << pg.user() << "\nDB_PASSWORD='"
                                 << pg.password() << "'\nJWT_SECRET_KEY='test-key-" << db.dbname() << "'\nSMTP_HOST=\n";
  }

  void Start() {
    // The working directory is cmd/app, two levels below the .env written by the constructor.
    child_ = std::make_unique<Child>(ChildOptions{
        .cwd = dir_ / "cmd" / "app", .argv = {BuiltProgram("nookery")}, .err = dir_ / "stderr.txt"});
    const Child::State state = child_->Await(port_, std::chrono::seconds(30));
    ASSERT_NE(state, Child::State::kEnded) << "the service ended at start";
    ASSERT_NE(state, Child::State::kTimedOut) << "the service did not listen";
  }
  // Destroying the Child is what ends the process; child_ stays empty until the next Start.
  void Kill() { child_.reset(); }
  uint16_t port() const { return port_; }
  fs::path files() const { return dir_ / "web" / "files"; }

 private:
  fs::path dir_;
  uint16_t port_;
  std::unique_ptr<Child> child_;
};

// Builds a form with the owner's id first and then the files, each 1000 to 200999 bytes of one
// repeated lowercase letter. Such content can never contain the boundary, which starts with
// dashes. The parts are only labelled as JPEG.
std::string Multipart(const std::string& owner_field, int64_t owner, int files, std::mt19937& rng,
                      std::string* content_type) {
  const std::string boundary = "----chaosBoundary" + std::to_string(rng());
  std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + owner_field + "\"\r\n\r\n" +
                     std::to_string(owner) + "\r\n";
  for (int i = 0; i < files; ++i) {
    std::string content(1000 + rng() % 200000, static_cast<char>('a' + rng() % 26));
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"p" + std::to_string(i) +
            ".jpg\"\r\nContent-Type: image/jpeg\r\n\r\n" + content + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  *content_type = "multipart/form-data; boundary=" + boundary;
  return body;
}

// What must hold once the service has had its minute; empty when it does.
std::string Disagreement(const ServiceHarness& db, const fs::path& files) {
  const auto rows = Lines(db.Psql("SELECT image FROM place_image UNION ALL SELECT image FROM thing_image"));
  const std::set<std::string> named(rows.begin(), rows.end());
  std::string wrong;
  for (const auto& path : named) {
    // Stored paths start with a slash, and joining an absolute path would throw away the left
    // side. Without its first character, "/files/a.jpg" resolves to files/a.jpg under the web
    // directory.
    if (!fs::exists(files.parent_path() / path.substr(1))) wrong += "row without file: " + path + "\n";
  }
  for (const auto& entry : fs::directory_iterator(files)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) {
      wrong += "temporary file: " + name + "\n";
      continue;
    }
    std::string owner = "/files/" + name;
    // The suffix .thumb.webp is 11 characters long, so "/files/a.jpg.thumb.webp" is looked up as
    // "/files/a.jpg": a thumbnail is accounted for by its photo's row.
    if (owner.ends_with(".thumb.webp")) owner.resize(owner.size() - 11);
    if (!named.contains(owner)) wrong += "file without row: " + name + "\n";
  }
  const std::string entries = db.Psql("SELECT count(*) FROM file_journal");
  // psql ends its output with a newline, so the comparison includes it.
  if (entries != "0\n") wrong += "journal entries left: " + entries;
  return wrong;
}

TEST(FileCrashChaos, KilledDuringUploadsAndDeletionsLeavesTableAndDiskAgreeing) {
  ServiceHarness db;
  const std::string token = db.CreateUser("chaos", "chaos-password-" + std::to_string(getpid()));
  const fs::path dir = db.web_dir().parent_path() / "process";
  Process service(db, dir);
  service.Start();

  const HeaderList auth = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}};
  // The fixed seed repeats the pauses and the threads' choices of random numbers, but not how
  // their requests interleave with the kill.
  std::mt19937 rng(12345);
  for (int round = 0; round < 6; ++round) {
    // Places with things to upload to and to delete.
    std::vector<int64_t> places, things;
    for (int i = 0; i < 6; ++i) {
      auto r = SendHttp(service.port(), "POST", "/api/v1/places", R"({"title":"Room"})", auth);
      ASSERT_EQ(r.status, 200) << r.body;
      // The load threads of the round before have been joined, so the highest id belongs to the
      // place just added.
      places.push_back(std::stoll(db.Psql("SELECT max(id) FROM place")));
      for (int j = 0; j < 2; ++j) {
        r = SendHttp(service.port(), "POST", "/api/v1/things",
                     R"({"place_id":)" + std::to_string(places.back()) + R"(,"title":"Thing"})", auth);
        ASSERT_EQ(r.status, 200) << r.body;
        things.push_back(std::stoll(db.Psql("SELECT max(id) FROM thing")));
      }
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (int t = 0; t < 6; ++t) {
      load.emplace_back([&, t] {
        // A generator must not be shared between threads without a lock, so each has its own, with
        // a seed unique to round and thread: round 2, thread 3 gets 203.
        std::mt19937 local(static_cast<unsigned>(round * 100 + t));
        const uint16_t port = service.port();
        while (!stop.load()) {
          std::string content_type;
          // Of the ten values, 0 to 5 upload, 6 and 7 delete a thing, 8 deletes an image and 9
          // deletes a place. Uploads prevail so that files keep accumulating despite the
          // deletions.
          const int pick = static_cast<int>(local() % 10);
          if (pick < 6) {
            const bool thing = local() % 2 == 0;
            const int64_t owner = thing ? things[local() % things.size()] : places[local() % places.size()];
            std::string body = Multipart(thing ? "thing_id" : "place_id", owner, 1 + local() % 3, local, &content_type);
            // The reply is ignored: the owner may already be deleted, or the process may die in
            // the middle of the request.
            SendHttp(port, "POST", "/api/v1/images", body,
                     {{"Authorization", "Bearer " + token}, {"Content-Type", content_type}});
          } else if (pick < 8) {
            SendHttp(port, "DELETE", "/api/v1/things/" + std::to_string(things[local() % things.size()]), "", auth);
          } else if (pick < 9) {
            SendHttp(port, "DELETE", "/api/v1/images/thing/" + db.Psql("SELECT coalesce(max(id), 0) FROM thing_image"),
                     "", auth);
          } else {
            SendHttp(port, "DELETE", "/api/v1/places/" + std::to_string(places[local() % places.size()]), "", auth);
          }
        }
      });
    }
    // Waits 300 to 999 ms, so the kills land at different points of the work.
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + rng() % 700));
    // The kill comes before stop is set; the other way round, the threads could finish their
    // requests and nothing would be interrupted.
    service.Kill();
    stop = true;
    // The threads use this round's places, things and stop by reference, so they must end before
    // the round does. Joining before Start also keeps leftover requests away from the new process.
    for (auto& th : load) th.join();
    service.Start();
  }

  // Within a minute of the last start, whatever the kills left has been finished.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The clean-up may still be running after the service starts to listen, so a first mismatch is
  // no failure; the check is repeated each second until the deadline.
  std::string wrong = Disagreement(db, service.files());
  while (!wrong.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    wrong = Disagreement(db, service.files());
  }
  EXPECT_EQ(wrong, "");
  // There was something to check: rows with their files survived.
  EXPECT_NE(db.Psql("SELECT count(*) FROM place_image"), "0\n");
}

}  // namespace
