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
#include "tests/backup/backup_fixture.hpp"
#include "tests/harness/service_harness.hpp"
#include "tests/support/pg_cluster.hpp"

namespace fs = std::filesystem;
using namespace nookery::testing::backup;
using nookery::testing::HttpReply;

namespace {

int Status(const HttpReply& r) { return r.status; }

// Takes a snapshot, backs up, empties database and files, restores, and compares with the
// snapshot. A second half adds a row and restores over live data, once without and once with
// --replace.
TEST_F(BackupTest, RoundTripBringsBackEveryRowFileAndPassword) {
  FillHousehold();
  // Taken before the backup, so the comparison after the restore would also show any row that the
  // backup itself had added to the database.
  const auto rows = Rows();
  const auto files = Files();
  // Makes sure the file comparison below has something to compare; two empty maps would be equal
  // as well.
  ASSERT_EQ(files.size(), 3u);

  fs::path archive = BackUp();
  ASSERT_FALSE(archive.empty());
  struct stat st {};
  ASSERT_EQ(stat(archive.c_str(), &st), 0);
  // The mask drops the file type bits, so a regular file with mode 0100600 compares as 0600. The
  // archive holds the users' rows, password column included, so only its owner may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto verified = nookery::services::backup::Verify(archive, root());
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->files, 3);
  EXPECT_EQ(verified->schema_version, nookery::services::migrations::LatestKnown());

  Wipe();
  // No --replace here: after Wipe the target is empty, and an empty target has to be accepted
  // without it.
  ToolRun restored = RunAdmin({"restore", archive.string()});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_NE(restored.out.find("place"), std::string::npos) << restored.out;
  EXPECT_EQ(Rows(), rows);
  EXPECT_EQ(Files(), files);

  // The old passwords still open the accounts, and new rows get fresh keys.
  for (auto [name, password] : {std::pair{"alice", "alice-old-password"}, {"bob", "bob's «old» password"}}) {
    // Serializing through boost::json escapes the quotation marks and other special characters as
    // JSON needs. A login succeeds only if the stored hash came back intact.
    boost::json::object body{{"username", name}, {"password", password}};
    EXPECT_EQ(Status(service_->Json("POST", "/api/v1/auth/login", boost::json::serialize(body))), 200) << name;
  }
  // The token was issued before the wipe and still has to work, since the user it belongs to is
  // back. If the key sequence had not been moved past the four restored places, this insert would
  // collide with one of them. The new row also makes the database differ from the archive, which
  // the next checks need.
  EXPECT_EQ(Status(service_->Json("POST", "/api/v1/places", R"({"title":"Attic"})", token_)), 200);

  // A target that holds data is only replaced when asked to.
  ToolRun refused = RunAdmin({"restore", archive.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--replace"), std::string::npos) << refused.err;
  // Attic is still there, so the refused restore did not touch the data. After the restore with
  // --replace it must be gone again.
  EXPECT_NE(Rows(), rows);
  ToolRun replaced = RunAdmin({"restore", archive.string(), "--replace"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(Rows(), rows);
  EXPECT_EQ(Files(), files);
}

// Writes go on while the backup runs; the archive is still one consistent moment.
TEST_F(BackupTest, BackupWhileTheServiceWrites) {
  FillHousehold();
  // Both are atomic because the writer thread and the test thread use them at the same time.
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    while (!stop) {
      auto r = service_->Json("POST", "/api/v1/things", R"({"title":"busy","place_id":1})", token_);
      if (r.status == 200) ++written;
    }
  });
  fs::path archive = BackUp();
  // The flag has to be set before the join, because the writer loops until it sees it. BackUp
  // reports failures with EXPECT and returns, so a failed backup still gets here.
  stop = true;
  writer.join();
  // Without a single successful write the backup would have run against a quiet database and shown
  // nothing about consistency.
  EXPECT_GT(written.load(), 0);
  // The restore's own check compares every table with the manifest's count before it commits.
  ToolRun restored = RunAdmin({"restore", archive.string(), "--replace"});
  EXPECT_EQ(restored.status, 0) << restored.err;
}

// Makes one good archive and derives a damaged one from it for each case. Rows and files are
// compared after every case and the household is not set up again in between, so a case that
// changed something would also disturb the ones after it.
TEST_F(BackupTest, DamagedForeignAndNewerArchivesAreRefusedWithNothingChanged) {
  FillHousehold();
  fs::path archive = BackUp();
  const std::string good = FileText(archive);
  const auto rows = Rows();
  const auto files = Files();
  // Lies beside the web directory, not in it, so the crafted archives do not show up in Files().
  fs::path scratch = root() / "scratch";
  fs::create_directories(scratch);

  struct Case {
    std::string name;
    // Called when the case's turn comes, not while the table is built: the cases that use Repacked
    // write to the same repacked.tar.gz, and building them all at once would leave only the last.
    std::function<fs::path()> make;
    std::string message;
    bool foreign = false;  // past the signature, to the check the case is about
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
         std::string bad = good;
         // Turns over a single bit, for example 0x41 into 0x51. Where the damage is noticed
         // depends on what that bit belongs to, so the expected message is just the common word of
         // a refusal.
         bad[bad.size() / 2] = static_cast<char>(bad[bad.size() / 2] ^ 0x10);
         WriteFile(scratch / "flipped.tar.gz", bad);
         return scratch / "flipped.tar.gz";
       },
       "refused"},
      {"a photo changed after the manifest was written",
       [&] {
         return Repacked(archive, scratch, [](const fs::path& dir) {
           for (const auto& e : fs::recursive_directory_iterator(dir / "files")) {
             if (!e.is_regular_file()) continue;
             std::string other = FileText(e.path());
             // Size and name stay the same and the manifest is not touched, so its signature still
             // fits and the checksum alone gives the change away. One changed photo is enough,
             // hence the break.
             other[0] = static_cast<char>(other[0] ^ 1);
             WriteFile(e.path(), other);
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
           // The household has two things, so 99 cannot match. The edit breaks the signature, and
           // the count is compared only once the rows are at hand, so the case needs --foreign to
           // get that far.
           EditManifest(dir, [](boost::json::object& m) { m["tables"].as_object()["thing"] = 99; });
         });
       },
       "the archive says 99", true},
      {"manifest naming a path outside files/",
       [&] {
         return Repacked(archive, scratch, [](const fs::path& dir) {
           EditManifest(dir, [](boost::json::object& m) {
             // Seen from the directory an archive is unpacked in, files/.. is that directory and
             // the second .. its parent. The size and the 64 hex digits are well formed, so the
             // name is what is wrong with the entry. Although the edit breaks the signature, the
             // message about the name is expected without --foreign.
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
             // Derived from the build's own latest version, so the case stays one step ahead when
             // migrations are added.
             m["schema_version"] = nookery::services::migrations::LatestKnown() + 1;
           });
         });
       },
       "newer than this build knows"},
      {"newer format",
       [&] {
         return Repacked(archive, scratch, [](const fs::path& dir) {
           EditManifest(dir, [](boost::json::object& m) { m["format_version"] = 3; });
         });
       },
       "backup format 3"},
      {"not a backup of this service",
       [&] {
         return Repacked(archive, scratch, [](const fs::path& dir) {
           // What remains is a sound gzip and tar file, so the refusal must come from the missing
           // manifest and not from unpacking.
           fs::remove(dir / "manifest.json");
           WriteFile(dir / "README", "something else");
         });
       },
       "has no manifest"},
      {"not an archive at all",
       [&] {
         // Five bytes of plain text have no gzip header, and the message is the same as for an
         // archive cut in half.
         WriteFile(scratch / "plain.tar.gz", "hello");
         return scratch / "plain.tar.gz";
       },
       "damaged or truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreRefused(c.make(), c.foreign, c.message);
    EXPECT_EQ(Rows(), rows);
    EXPECT_EQ(Files(), files);
  }
  // Nothing of the attempts is left behind beside the files.
  for (const auto& entry : fs::directory_iterator(service_->web_dir())) {
    // A restore's working directories would lie next to files/, where Files() does not look, so
    // they are searched for by name.
    EXPECT_EQ(entry.path().filename().string().find(".files-restore-"), std::string::npos) << entry.path();
  }
}

// Three older backups plus the new one make four, and with BACKUP_KEEP at 2 the one from 2022 and
// the new one stay. mine.tar.gz does not follow the service's naming, so it neither counts towards
// the two nor is deleted.
TEST_F(BackupTest, KeepsTheNewestBackups) {
  // Ends the service that SetUp started before another one is created with its own settings.
  service_.reset();
  Start({{"BACKUP_KEEP", "2"}});
  fs::path dir = root() / "var" / "backups";
  fs::create_directories(dir);
  for (std::string old : {"nookery-20200101-000000.tar.gz", "nookery-20210101-000000.tar.gz",
                          "nookery-20220101-000000.tar.gz"}) {
    WriteFile(dir / old, "old");
  }
  WriteFile(dir / "mine.tar.gz", "not one of the service's");
  fs::path made = BackUp();
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted to match the expected
  // list, where "mine" comes before "nookery" and 2022 before the new date.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"mine.tar.gz", "nookery-20220101-000000.tar.gz", made.filename().string()}));

  // Another name is written where asked, and nothing is pruned for it.
  ToolRun named = RunAdmin({"backup", (root() / "elsewhere.tar.gz").string()});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(fs::exists(root() / "elsewhere.tar.gz"));
  // The same target a second time: an existing file is refused and not overwritten.
  ToolRun again = RunAdmin({"backup", (root() / "elsewhere.tar.gz").string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos);
}

// Asks once without a token, which must yield the error and no archive, and once with it. The body
// is then saved to disk because Verify takes a path.
TEST_F(BackupTest, DownloadOverTheApi) {
  FillHousehold();
  EXPECT_EQ(service_->Get("/api/v1/backup").body, R"({"error":"Missing or malformed JWT"})");
  HttpReply reply = service_->Get("/api/v1/backup", token_);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.Header("Content-Type"), "application/gzip");
  EXPECT_TRUE(std::regex_match(reply.Header("Content-Disposition").value_or(""),
                               std::regex(R"(attachment; filename="nookery-\d{8}-\d{6}\.tar\.gz")")));
  fs::path saved = root() / "download.tar.gz";
  WriteFile(saved, reply.body);
  auto verified = nookery::services::backup::Verify(saved, root());
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->files, 3);
  // Nothing of it is kept on the server.
  fs::path dir = root() / "var" / "backups";
  // No backup was written to this directory in the test, so it may not exist at all; is_empty
  // would throw on a missing path.
  if (fs::exists(dir)) {
    EXPECT_TRUE(fs::is_empty(dir));
  }
}

// Downloads and the nightly backup at the same moment: none makes another fail, and every
// archive brings the household back.
TEST_F(BackupTest, BackupsAtTheSameTimeAllSucceedAndRestore) {
  FillHousehold();
  // Adds 24 files of 200000 bytes, about 4.8 MB that hardly compresses, so each backup takes
  // longer and the runs are more likely to overlap. The seeds 100 to 123 keep the contents
  // distinct.
  for (int i = 0; i < 24; ++i) Upload("place_id", 1, "shelf-" + std::to_string(i) + ".jpg", Binary(200000, 100 + i));
  const auto rows = Rows();
  const auto files = Files();
  constexpr int kDownloads = 6;
  // Sized up front, so each thread writes to its own element and no lock is needed. The thread
  // takes `i` by value because the loop goes on changing it.
  std::vector<HttpReply> replies(kDownloads);
  std::vector<std::thread> downloads;
  for (int i = 0; i < kDownloads; ++i) {
    downloads.emplace_back([&, i] { replies[i] = service_->Get("/api/v1/backup", token_); });
  }
  ToolRun nightly = RunAdmin({"backup"});
  // Joined before the first ASSERT: a failing one returns from the test, and destroying a thread
  // that is not joined ends the whole process.
  for (auto& t : downloads) t.join();
  ASSERT_EQ(nightly.status, 0) << nightly.err;
  std::vector<fs::path> archives;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(nightly.out, m, std::regex(R"(backup written to (\S+))")));
  archives.emplace_back(m[1].str());
  for (int i = 0; i < kDownloads; ++i) {
    ASSERT_EQ(replies[i].status, 200) << replies[i].body;
    archives.push_back(root() / ("download-" + std::to_string(i) + ".tar.gz"));
    WriteFile(archives.back(), replies[i].body);
  }
  // The database stood still while the backups ran, so every archive must give the same snapshot,
  // whichever backup finished first.
  for (const fs::path& archive : archives) {
    SCOPED_TRACE(archive.filename().string());
    ToolRun restored = RunAdmin({"restore", archive.string(), "--replace"});
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(Rows(), rows);
    EXPECT_EQ(Files(), files);
  }
}

// A restore while the service runs is served at once: the archive's photos, and photos uploaded
// after it, without a restart.
TEST_F(BackupTest, TheRunningServiceServesARestoreAtOnce) {
  FillHousehold();
  fs::path archive = BackUp();
  // Lists the image paths of places and things as the database has them. They are also the paths
  // the service serves, so they can be passed to Get as they are.
  auto images = [&] {
    std::vector<std::string> out;
    std::istringstream lines(service_->Psql("SELECT image FROM place_image UNION ALL SELECT image FROM thing_image ORDER BY 1"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) out.push_back(line);
    }
    return out;
  };
  const std::vector<std::string> archived = images();
  ASSERT_EQ(archived.size(), 3u);
  // Fetched once before the restore too, so that a service still answering from what it knew
  // earlier would be found out below.
  for (const auto& image : archived) EXPECT_EQ(service_->Get(image).status, 200) << image;
  Upload("place_id", 1, "later.jpg", Binary(500, 7));
  std::vector<std::string> with_later = images();
  ASSERT_EQ(with_later.size(), 4u);

  ToolRun restored = RunAdmin({"restore", archive.string(), "--replace"});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(images(), archived);
  for (const auto& image : archived) {
    HttpReply reply = service_->Get(image);
    EXPECT_EQ(reply.status, 200) << image;
    // substr(1) drops the leading slash. With it, operator/ would treat the path as absolute and
    // discard the web directory.
    EXPECT_EQ(reply.body, FileText(service_->web_dir() / image.substr(1))) << image;
  }
  // The one image in this list that is not in the archive is later.jpg, uploaded after the backup.
  // The restore has to remove it from the service's view as well.
  for (const auto& image : with_later) {
    if (std::find(archived.begin(), archived.end(), image) == archived.end()) {
      EXPECT_EQ(service_->Get(image).status, 404) << image;
    }
  }
  // Uploads must land in the restored files directory. The three archived images and this one make
  // four.
  Upload("place_id", 1, "after.jpg", Binary(800, 8));
  for (const auto& image : images()) EXPECT_EQ(service_->Get(image).status, 200) << image;
  EXPECT_EQ(images().size(), 4u);
}

// An archive of an older schema: the restore builds that version, loads the rows, and the later
// migrations run over them (here the search words the third one collects from the titles).
TEST_F(BackupTest, AnArchiveOfAnOlderSchemaComesUpToThisBuilds) {
  service_.reset();
  // Starts with an empty database, so that the test can apply the first two migrations itself and
  // stop there.
  Start({}, false);
  auto& cluster = nookery::testing::PgCluster::Shared();
  const std::string conninfo = "host=" + cluster.host() + " port=" + std::to_string(cluster.port()) + " user=" +
                               cluster.user() + " password=" + cluster.password() + " dbname=" + service_->dbname();
  std::vector<nookery::services::migrations::Migration> early;
  for (const auto& m : nookery::services::migrations::Known()) {
    if (m.version <= 2) early.push_back(m);
  }
  ASSERT_TRUE(nookery::services::migrations::Apply(conninfo, early));
  // Written in SQL because the running build's API expects its own newer schema. Both tables are
  // new, so the place and the thing get id 1, which the link row relies on.
  service_->Psql(
      "INSERT INTO place (title) VALUES ('Cellar'); INSERT INTO thing (title) VALUES ('Bohrmaschine Blau');"
      "INSERT INTO place_thing (thing_id, place_id) VALUES (1, 1)");
  fs::path archive = BackUp();
  ASSERT_FALSE(archive.empty());
  auto verified = nookery::services::backup::Verify(archive, root());
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->schema_version, 2);

  // The live database is this build's, as a running service keeps it.
  ASSERT_TRUE(nookery::services::migrations::Apply(conninfo));
  // The target now has the latest schema while the archive is at version 2, so the restore cannot
  // simply load the rows into the tables that are there.
  ToolRun restored = RunAdmin({"restore", archive.string(), "--replace"});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(service_->Psql("SELECT title FROM thing"), "Bohrmaschine Blau\n");
  EXPECT_EQ(service_->Psql("SELECT max(version) FROM schema_migrations"),
            std::to_string(nookery::services::migrations::LatestKnown()) + "\n");
  // The words are those of the thing's title in lower case, sorted; Cellar, a place, adds none. An
  // archive at version 2 has no such words, so they must come from the later migrations running
  // over the restored rows.
  EXPECT_EQ(service_->Psql("SELECT word FROM search_word ORDER BY 1"), "blau\nbohrmaschine\n");
}

}  // namespace
