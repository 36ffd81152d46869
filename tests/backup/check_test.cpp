// nookery-admin check: loops in the place tree made with SQL are found and broken at their lowest
// id; photo rows without file and files without row are reported and left alone.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/harness/service_harness.hpp"

namespace fs = std::filesystem;
using nookery::testing::ServiceHarness;

namespace {

// Only standard output is captured; the tool's error output goes to the test's own. A status of -1
// means the child did not exit by itself.
struct Outcome {
  int status = -1;
  std::string out;
};

// Runs "nookery-admin check" plus the given arguments from the service's cmd/app directory. The
// argument strings are complete before the fork, so the child can point argv straight at them.
// Exit codes 100 and 101 mean that the setup or execv failed, not the check.
Outcome Check(const ServiceHarness& service, std::vector<std::string> args) {
  fs::path out_file = service.web_dir().parent_path() / "check.out";
  std::string bin = std::string(std::getenv("NOOKERY_BINARY_DIR")) + "/cmd/app/nookery-admin";
  args.insert(args.begin(), {bin, "check"});
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir((service.web_dir().parent_path() / "cmd" / "app").c_str()) != 0) _exit(100);
    if (!freopen(out_file.c_str(), "w", stdout)) _exit(100);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(101);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(out_file);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
}

}  // namespace

// A first run only reports, a second repairs and a third finds nothing, so the repair is judged by
// the tool as well as by SQL.
TEST(AdminCheck, FindsAndBreaksPlaceCycles) {
  ServiceHarness service;
  // 1 -> 2 -> 3 -> 1, 4 <-> 5, 6 its own parent, 7 hangs below the first loop, 8 is a sound tree.
  service.Psql(
      "INSERT INTO place (title) SELECT 'p' || g FROM generate_series(1, 8) g;"
      "UPDATE place SET parent_id = CASE id WHEN 1 THEN 3 WHEN 2 THEN 1 WHEN 3 THEN 2 WHEN 4 THEN 5 WHEN 5 THEN 4 "
      "WHEN 6 THEN 6 WHEN 7 THEN 3 END");
  Outcome found = Check(service, {});
  // Arrows run from parent to child and start at the lowest id: 1 is the parent of 2, 2 of 3, and
  // 3 of 1.
  EXPECT_EQ(found.status, 1) << found.out;
  EXPECT_NE(found.out.find("place cycle: 1 -> 2 -> 3\n"), std::string::npos) << found.out;
  EXPECT_NE(found.out.find("place cycle: 4 -> 5\n"), std::string::npos) << found.out;
  EXPECT_NE(found.out.find("place cycle: 6\n"), std::string::npos) << found.out;
  // Place 7 has a loop above it but is not part of one. The digit may not appear anywhere in the
  // output.
  EXPECT_EQ(found.out.find("7"), std::string::npos) << found.out;
  // Only place 8 has no parent, as before the run, so checking without --repair changed nothing.
  EXPECT_EQ(service.Psql("SELECT count(*) FROM place WHERE parent_id IS NULL"), "1\n");

  Outcome repaired = Check(service, {"--repair"});
  EXPECT_EQ(repaired.status, 0) << repaired.out;
  EXPECT_NE(repaired.out.find("place 4 is now a top-level place"), std::string::npos) << repaired.out;
  // Only the lowest id of each loop, 1, 4 and 6, loses its parent. The other links stay, so 7
  // still hangs below 3.
  EXPECT_EQ(service.Psql("SELECT string_agg(id || ':' || coalesce(parent_id::text, '-'), ' ' ORDER BY id) FROM place"),
            "1:- 2:1 3:2 4:- 5:4 6:- 7:3 8:-\n");
  Outcome clean = Check(service, {});
  EXPECT_EQ(clean.status, 0) << clean.out;
  EXPECT_NE(clean.out.find("no problems found"), std::string::npos);
  // The tree shows every place again.
  auto token = service.CreateUser("checker", "password-1");
  // p5 hangs below place 4, so it can be reached from the top only now that 4 is a top-level
  // place.
  EXPECT_EQ(service.Get("/api/v1/places/tree", token).body.find("p5") != std::string::npos, true);
}

TEST(AdminCheck, ReportsPhotoRowsAndFilesThatDoNotMatch) {
  ServiceHarness service;
  // Ids start at 1 in the fresh database, so gone.jpg is place image 2 and 'lost', which is put in
  // no place, is thing 2.
  service.Psql(
      "INSERT INTO place (title) VALUES ('flat');"
      "INSERT INTO thing (title) VALUES ('drill'), ('lost');"
      "INSERT INTO place_thing (thing_id, place_id) VALUES (1, 1);"
      "INSERT INTO place_image (place_id, image) VALUES (1, '/files/here.jpg'), (1, '/files/gone.jpg');"
      "INSERT INTO thing_image (thing_id, image) VALUES (1, '/files/also-gone.png')");
  std::ofstream(service.web_dir() / "files" / "here.jpg") << "x";
  // A photo's thumbnail belongs to the photo's row.
  std::ofstream(service.web_dir() / "files" / "here.jpg.thumb.webp") << "t";
  std::ofstream(service.web_dir() / "files" / "stray.jpg") << "y";
  // Both runs must give the same report and exit code, because --repair does not touch these
  // findings.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--repair"}}) {
    Outcome run = Check(service, args);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("place image 2: its file /files/gone.jpg is missing"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("thing image 1: its file /files/also-gone.png is missing"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("file /files/stray.jpg belongs to no image row"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("thing 2 is in no place"), std::string::npos) << run.out;
    // This covers the thumbnail too, since its name contains here.jpg.
    EXPECT_EQ(run.out.find("here.jpg"), std::string::npos) << run.out;
    // The four are gone.jpg, also-gone.png, stray.jpg and thing 2.
    EXPECT_NE(run.out.find("4 problem(s) found"), std::string::npos) << run.out;
  }
  // Reported, never removed.
  EXPECT_TRUE(fs::exists(service.web_dir() / "files" / "stray.jpg"));
  EXPECT_EQ(service.Psql("SELECT count(*) FROM place_image"), "2\n");
}
