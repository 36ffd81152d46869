// The file journal and the sweep, against the real service, database and web directory: what a
// crash can leave (entries of removals not done, files of uploads without rows, temporary files)
// is finished, and nothing a row names is ever touched.

#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/repositories/file_repository.hpp"
#include "internal/services/files/files.hpp"
#include "tests/api/image_fixture.hpp"

namespace nookery::api::testing {
namespace {

namespace fs = std::filesystem;
using services::files::Sweep;
using services::files::SweepAges;

class FileSweep : public ImageApiTest {
 protected:
  // Sets the file's modification time this far back.
  void Age(const std::string& name, std::chrono::seconds back) {
    const auto when = std::chrono::system_clock::now() - back;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    struct timeval times[2];
    times[0].tv_sec = times[1].tv_sec = us / 1000000;
    times[0].tv_usec = times[1].tv_usec = us % 1000000;
    ASSERT_EQ(::utimes((files_dir() / name).c_str(), times), 0) << name;
  }
  void Entry(const std::string& path, const std::string& age) {
    Sql("INSERT INTO file_journal (path, created_at) VALUES ('" + path + "', now() - interval '" + age + "')");
  }
  services::files::SweepReport RunSweep(const SweepAges& ages = {}) {
    auto report = Sweep(service().container().GetFileRepository(), service().container().GetFileJournalRepository(),
                        service().container().GetUnitOfWork(), std::string(repositories::kWebDirectory) + "/files", ages);
    EXPECT_TRUE(report.has_value()) << report.error().message();
    return report.value_or(services::files::SweepReport{});
  }
};

TEST_F(FileSweep, FinishesTheJournalAndRemovesLeftoversButNothingNamed) {
  const int64_t shelf = AddPlace("Shelf");
  const int64_t box = AddThing("Box", shelf);
  // Named by rows: the files and their thumbnails stay, however old.
  AddImage("place_image", shelf, "kept.jpg");
  WriteFile("kept.jpg.thumb.webp", "t");
  AddImage("thing_image", box, "kept2.png");
  // A removal recorded and committed, but the process died before removing the files.
  WriteFile("gone.jpg", "g");
  WriteFile("gone.jpg.thumb.webp", "gt");
  Entry("/files/gone.jpg", "2 minutes");
  // An upload that wrote its file, then died before its rows: its entry is all that names it.
  WriteFile("upload.jpg", "u");
  Entry("/files/upload.jpg", "2 minutes");
  // An entry whose upload did commit its rows (a crash between commit and drop cannot happen, but
  // a row named by an entry must never lose its file).
  AddImage("place_image", shelf, "named.jpg");
  Entry("/files/named.jpg", "2 minutes");
  // A young entry may belong to an upload that is still running.
  WriteFile("running.jpg", "r");
  Entry("/files/running.jpg", "1 second");
  // Temporary files of the store, old and young.
  WriteFile(".upload-00000000deadbeef.tmp", "half");
  Age(".upload-00000000deadbeef.tmp", std::chrono::minutes(5));
  WriteFile(".upload-00000000feedface.tmp", "half");
  // Files nothing names: removed once older than an hour, thumbnails alike; hidden files stay.
  WriteFile("stray.jpg", "s");
  Age("stray.jpg", std::chrono::hours(2));
  WriteFile("stray.jpg.thumb.webp", "st");
  Age("stray.jpg.thumb.webp", std::chrono::hours(2));
  WriteFile("fresh.jpg", "f");
  WriteFile(".gitkeep", "");
  Age(".gitkeep", std::chrono::hours(2));
  for (const char* named : {"kept.jpg", "kept.jpg.thumb.webp", "kept2.png", "named.jpg"}) {
    Age(named, std::chrono::hours(2));
  }

  auto report = RunSweep();
  EXPECT_EQ(report.entries, 3);
  EXPECT_EQ(report.removed, 2);
  EXPECT_EQ(report.temporary, 1);
  EXPECT_EQ(report.orphans, 2);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(files_dir())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".gitkeep", ".upload-00000000feedface.tmp", "fresh.jpg", "kept.jpg",
                                            "kept.jpg.thumb.webp", "kept2.png", "named.jpg", "running.jpg"}));
  EXPECT_EQ(Sql("SELECT string_agg(path, ',') FROM file_journal"), "/files/running.jpg");
  // A second pass finds nothing more to do.
  EXPECT_TRUE(RunSweep().Empty());
}

TEST_F(FileSweep, DeletionsLeaveNoEntryAndNoFile) {
  const int64_t shelf = AddPlace("Shelf");
  const int64_t box = AddThing("Box", shelf);
  const int64_t drill = AddThing("Drill", shelf);
  const int64_t room = AddPlace("Room");
  const int64_t img = AddImage("place_image", room, "room.jpg");
  AddImage("thing_image", box, "box.jpg");
  AddImage("thing_image", drill, "drill.jpg");
  AddImage("place_image", shelf, "shelf.jpg");
  for (const char* name : {"room.jpg", "box.jpg", "drill.jpg", "shelf.jpg"}) {
    WriteFile(std::string(name) + ".thumb.webp", "thumb");
  }
  ASSERT_EQ(Call("DELETE", "/api/v1/images/place/" + std::to_string(img)).status, 200);
  ASSERT_EQ(Call("DELETE", "/api/v1/things/" + std::to_string(drill)).status, 200);
  ASSERT_EQ(Call("DELETE", "/api/v1/places/" + std::to_string(shelf)).status, 200);
  EXPECT_EQ(FilesOnDisk(), 0u);
  EXPECT_EQ(Count("file_journal"), 0);
}

// A sweep that finishes an upload's entries while the upload is still writing its rows (an
// instance that started meanwhile): the sweep removes the files, so the upload must not commit
// rows that would name them.
TEST_F(FileSweep, AnUploadWhoseEntriesWereSweptCommitsNoRow) {
  const int64_t shelf = AddPlace("Shelf");
  // Holds the upload inside its transaction, after its files are written.
  Sql("CREATE FUNCTION hold() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(3); RETURN NEW; END $$; "
      "CREATE TRIGGER hold BEFORE INSERT ON place_image FOR EACH ROW EXECUTE FUNCTION hold();");
  auto upload = std::async(std::launch::async, [&] {
    return Upload(BuildMultipart({{"place_id", std::to_string(shelf)}}, {{"files", "a.jpg", "A"}}));
  });
  // Until the file is on disk and the row insert is waiting.
  for (int i = 0; i < 200 && FilesOnDisk() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(FilesOnDisk(), 1u);
  SweepAges now;
  now.journal = std::chrono::seconds(-1);
  auto report = RunSweep(now);
  EXPECT_EQ(report.entries, 1);
  auto reply = upload.get();
  EXPECT_EQ(reply.status, 500) << reply.body;
  EXPECT_EQ(reply.body, R"({"error":"the upload was interrupted; send it again"})");
  EXPECT_EQ(Count("place_image"), 0);
  EXPECT_EQ(FilesOnDisk(), 0u);
  EXPECT_EQ(Count("file_journal"), 0);
}

}  // namespace
}  // namespace nookery::api::testing
