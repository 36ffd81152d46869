// Archives as an attacker would make them. A restore runs nothing an archive holds and trusts
// none of its sizes: every crafted archive below is refused with a sentence, and the database,
// the files, the roles' and the database's settings and the rest of the disk stay as they were.
// Older archives (a pg_dump of the database) still restore, their data only.

#include <gtest/gtest.h>
#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "internal/services/backup/manifest.hpp"
#include "internal/services/migrations/migrations.hpp"
#include "tests/backup/backup_fixture.hpp"
#include "tests/support/pg_cluster.hpp"

namespace fs = std::filesystem;
using namespace nookery::testing::backup;
namespace backup = nookery::services::backup;

namespace {

// Sets up a filled household and remembers its rows and files, which ExpectNothingChanged compares
// with after a refusal. LegacyArchive builds an older, unsigned archive from the live database and
// lets a test alter the dump and the manifest separately.
class RestoreSafetyTest : public BackupTest {
 protected:
  void SetUp() override {
    // The base class starts the service, which filling the household and finding the root
    // directory depend on. The snapshots come last, when everything has been created.
    BackupTest::SetUp();
    FillHousehold();
    scratch_ = root() / "scratch";
    fs::create_directories(scratch_);
    rows_ = Rows();
    files_ = Files();
  }

  // An archive as builds before this one wrote it: pg_dump's plain dump of the database, a
  // format 1 manifest with the checksums of what it holds, GNU tar with the manifest first.
  // `edit_dump` and `edit_manifest` change it the way an attacker would, checksums included.
  fs::path LegacyArchive(const std::function<void(std::string&)>& edit_dump = {},
                         const std::function<void(boost::json::object&)>& edit_manifest = {}) {
    auto& cluster = nookery::testing::PgCluster::Shared();
    fs::path dir = scratch_ / "legacy";
    fs::remove_all(dir);
    fs::create_directories(dir / "files");
    // pg_dump takes no password on its command line. Exec's child inherits this environment, and
    // the variable stays set for the rest of the test process.
    setenv("PGPASSWORD", cluster.password().c_str(), 1);
    ToolRun dumped = Exec({"/usr/lib/postgresql/15/bin/pg_dump", "--format=plain", "--no-owner", "--no-privileges",
                           "--no-comments", "--file=" + (dir / "database.sql").string(), "--host=" + cluster.host(),
                           "--port=" + std::to_string(cluster.port()), "--username=" + cluster.user(),
                           "--dbname=" + service_->dbname()},
                          scratch_);
    EXPECT_EQ(dumped.status, 0) << dumped.err;
    std::string dump = FileText(dir / "database.sql");
    // Edited before size and checksum are taken, so the manifest fits the altered dump and a
    // refusal has to come from its content. An empty function leaves the dump as it is.
    if (edit_dump) edit_dump(dump);
    WriteFile(dir / "database.sql", dump);
    // WriteFile creates no directories, so this relies on the files lying directly in files/.
    for (const auto& [name, content] : Files()) WriteFile(dir / "files" / name, content);

    boost::json::object tables;
    for (const auto& [table, text] : Rows()) {
      // Counted by the database and not by lines of Rows(), because the drill's description
      // contains a line break and its row therefore covers two lines.
      tables[table] = std::stoll(Sql("SELECT count(*) FROM public.\"" + table + "\""));
    }
    boost::json::array members;
    // Reads the file back from disk, so size and checksum describe exactly what tar will pack.
    auto add = [&](const std::string& name) {
      std::string content = FileText(dir / name);
      backup::Sha256 hash;
      hash.Update(content.data(), content.size());
      members.push_back(boost::json::object{{"name", name}, {"size", content.size()}, {"sha256", hash.Hex()}});
    };
    add("database.sql");
    for (const auto& [name, content] : Files()) add("files/" + name);
    boost::json::object manifest{{"format", "nookery-backup"},
                                 {"format_version", 1},
                                 {"service_version", "0.1.0+older"},
                                 {"schema_version", nookery::services::migrations::LatestKnown()},
                                 {"created_at", "2026-12-21T14:50:00Z"},
                                 {"tables", tables},
                                 {"members", members}};
    // Runs after the true values are in place, so a case can either make the manifest agree with
    // its altered dump or contradict it. No manifest.sig is written, which is why these archives
    // need --foreign.
    if (edit_manifest) edit_manifest(manifest);
    WriteFile(dir / "manifest.json", boost::json::serialize(manifest) + "\n");
    fs::path out = scratch_ / "legacy.tar.gz";
    fs::remove(out);
    ToolRun packed = Exec({"/usr/bin/tar", "--create", "--gzip", "--file=" + out.string(), "--directory=" + dir.string(),
                           "--format=gnu", "--owner=0", "--group=0", "--numeric-owner", "--sort=name", "manifest.json",
                           "database.sql", "files"},
                          scratch_);
    EXPECT_EQ(packed.status, 0) << packed.err;
    return out;
  }

  // The settings a role or the database carries into every new session.
  std::string SessionSettings() const { return Sql("SELECT count(*) FROM pg_db_role_setting"); }

  std::string Sql(const std::string& sql) const {
    // Drops the line ends psql prints after a value, so a result compares directly with text such
    // as "5".
    std::string out = service_->Psql(sql);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  void ExpectNothingChanged() const {
    EXPECT_EQ(Rows(), rows_);
    EXPECT_EQ(Files(), files_);
    // ALTER ROLE ... SET and ALTER DATABASE ... SET leave a row here that outlasts the session and
    // does not show in Rows(). The catalogue is shared by the whole cluster, so a setting left for
    // another database would count too.
    EXPECT_EQ(SessionSettings(), "0");
    // Working directories of a restore would lie beside files/ or under var, where Files() does
    // not look. var may not exist yet, and iterating over a missing directory throws.
    for (const fs::path& dir : {service_->web_dir(), root() / "var"}) {
      if (!fs::exists(dir)) continue;
      for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with(".files-") || name.starts_with(".nookery-")) << entry.path();
      }
    }
  }

  fs::path scratch_;
  // The household as SetUp left it. A test that starts another service needs its own snapshot.
  std::map<std::string, std::string> rows_;
  std::map<std::string, std::string> files_;
};

// Inserts after the first occurrence of the anchor: with text "a;b;", anchor "a;" and "x;" to
// insert, the result is "a;x;b;". A missing anchor fails the test and returns the text unchanged,
// so a case cannot pass unnoticed with an unaltered dump.
std::string InsertedAfter(std::string text, const std::string& anchor, const std::string& what) {
  size_t at = text.find(anchor);
  EXPECT_NE(at, std::string::npos) << anchor;
  if (at != std::string::npos) text.insert(at + anchor.size(), what);
  return text;
}

// An unsigned archive is refused first, and the message has to name the option that lets it in.
// With --foreign it then restores into an emptied instance, and the result must equal the snapshot
// from SetUp.
TEST_F(RestoreSafetyTest, OlderArchivesRestoreTheirDataOnly) {
  fs::path archive = LegacyArchive();
  // Made before archives were signed: this instance cannot tell it is its own.
  ToolRun refused = RunAdmin({"restore", archive.string(), "--replace"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("carries no signature"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--foreign"), std::string::npos) << refused.err;

  Wipe();
  ToolRun restored = RunAdmin({"restore", archive.string(), "--foreign"});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(Rows(), rows_);
  EXPECT_EQ(Files(), files_);
  // New rows take keys after the restored ones (the dump's sequence values came along).
  auto place = service_->Json("POST", "/api/v1/places", R"({"title":"Attic"})", token_);
  EXPECT_EQ(place.status, 200) << place.body;
  // The household's four places and the new one. Had the sequence started again at 1, the insert
  // would have hit a key already in use.
  EXPECT_EQ(Sql("SELECT count(*) FROM place"), "5");
}

// Each case alters an otherwise valid older archive, with checksums to match. The expected message
// names the statement or table at fault, which shows that the archive was refused for that reason
// and not for another.
TEST_F(RestoreSafetyTest, CraftedDumpsAreRefusedAndNothingOfThemRuns) {
  // Neither this file nor the next one exists beforehand; they appear only if a command from the
  // archive was carried out.
  const fs::path marker = root() / "PWNED";
  const fs::path written = root() / "written-by-the-archive";
  const fs::path secret = root() / "secret";
  WriteFile(secret, "the operator's secret\n");
  // A line pg_dump writes near the top of its output. Text inserted after it comes ahead of the
  // tables and their data, so it would run first if the dump were executed.
  const std::string top = "SET statement_timeout = 0;\n";
  struct Case {
    std::string name;
    std::function<void(std::string&)> dump;
    // Adjusts the manifest where the altered dump would otherwise fail an earlier comparison, such
    // as the row count. Most cases leave it empty.
    std::function<void(boost::json::object&)> manifest;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a shell command", [&](std::string& d) { d = InsertedAfter(d, top, "\\! touch " + marker.string() + "\n"); }, {},
       "psql command (\\!)"},
      {"output into a file",
       [&](std::string& d) { d = InsertedAfter(d, top, "\\o " + written.string() + "\nSELECT 1;\n\\o\n"); }, {},
       "psql command (\\o)"},
      {"an outside file read into a table",
       [&](std::string& d) { d = InsertedAfter(d, top, "\\copy tag (title) from '" + secret.string() + "'\n"); }, {},
       "psql command (\\copy)"},
      {"a commit after the schema is dropped",
       [&](std::string& d) { d = InsertedAfter(d, top, "COMMIT;\nDROP SCHEMA public CASCADE;\nBEGIN;\n"); }, {},
       "(COMMIT)"},
      {"a role made read-only",
       [&](std::string& d) {
         // Such a setting applies to every later session of the role, so the service would no
         // longer be able to write, long after the restore itself had ended.
         d = InsertedAfter(d, top, "ALTER ROLE CURRENT_USER SET default_transaction_read_only = on;\n");
       },
       {}, "(ALTER ROLE)"},
      {"a database that times out",
       [&](std::string& d) {
         // Would cut off statements in later sessions on this database after one millisecond.
         d = InsertedAfter(d, top, "ALTER DATABASE " + service_->dbname() + " SET statement_timeout = '1ms';\n");
       },
       {}, "(ALTER DATABASE)"},
      {"a function called for its effect",
       [&](std::string& d) { d = InsertedAfter(d, top, "SELECT pg_catalog.lo_import('" + secret.string() + "');\n"); },
       {}, "(SELECT PG_CATALOG)"},
      {"a migration record newer than the manifest says",
       [&](std::string& d) {
         // The row goes in right after the COPY header, its three values separated by tabs in the
         // order of the columns named there.
         d = InsertedAfter(d, "COPY public.schema_migrations (version, name, applied_at) FROM stdin;\n",
                           "99\tfuture\t2027-01-01 00:00:00+00\n");
       },
       [](boost::json::object& m) {
         // Raises the count by the row that was added. The numbers then agree, and what is left to
         // refuse is version 99 against the manifest's schema version.
         auto& n = m["tables"].as_object()["schema_migrations"];
         n = n.as_int64() + 1;
       },
       "its data records the schema versions"},
      {"data for a table the schema has not",
       [](std::string& d) { d += "COPY public.intruder (secret) FROM stdin;\nx\n\\.\n"; },
       [](boost::json::object& m) { m["tables"].as_object()["intruder"] = 1; },
       "table intruder, which schema version"},
      {"data under columns the table has not",
       [](std::string& d) {
         // Renames the third column in the header and leaves the data lines alone, so row count
         // and number of columns still fit. The header must be in the dump: replace throws when
         // find has found nothing.
         const std::string header = "COPY public.tag (id, title, style,";
         d.replace(d.find(header), header.size(), "COPY public.tag (id, title, colour,");
       },
       {}, "has the columns"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Dumped afresh from the live database for each case, so the archive is sound apart from its
    // edit as long as the earlier cases really changed nothing.
    fs::path archive = LegacyArchive(c.dump, c.manifest);
    // Taken as another instance's archive: past the signature, to the data.
    ToolRun run = RestoreRefused(archive, true, c.message);
    EXPECT_NE(run.err.find("the archive was refused, nothing was changed: "), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(written));
    ExpectNothingChanged();
  }
}

// Starts from a signed archive of this instance. Where the manifest is left alone the signature
// still fits and the restore runs without --foreign; most cases that edit the manifest for another
// check pass it to get beyond the signature.
TEST_F(RestoreSafetyTest, CraftedArchivesAreRefusedBeforeTheyFillTheDisk) {
  fs::path archive = BackUp();
  ASSERT_FALSE(archive.empty());
  auto first_photo = [](const fs::path& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir / "files")) {
      if (e.is_regular_file()) return e.path();
    }
    return fs::path();
  };
  // Returns a reference into the manifest, so an assignment through it changes the document
  // itself; without the written return type the lambda would hand back a copy. It throws when
  // there is no photo, as there would be nothing to refer to.
  auto photo_member = [](boost::json::object& m) -> boost::json::object& {
    for (auto& v : m["members"].as_array()) {
      if (v.as_object()["name"].as_string().starts_with("files/")) return v.as_object();
    }
    throw std::runtime_error("no photo in the manifest");
  };
  struct Case {
    std::string name;
    std::function<fs::path()> make;
    std::string message;
    bool foreign = false;
  };
  const std::vector<Case> cases = {
      {"a manifest changed after it was signed",
       [&] {
         return Repacked(archive, scratch_, [](const fs::path& dir) {
           // The date affects no size, count or checksum, so the signature is the one thing that
           // can show the change.
           EditManifest(dir, [](boost::json::object& m) { m["created_at"] = "2020-01-01T00:00:00Z"; });
         });
       },
       "its signature does not match this instance's BACKUP_KEY"},
      {"signed by another instance",
       [&] {
         return Repacked(archive, scratch_, [](const fs::path& dir) {
           // A well-formed signature over the right manifest, made with the wrong key.
           WriteFile(dir / "manifest.sig", backup::Sign(FileText(dir / "manifest.json"), "another instance's key"));
         });
       },
       "its signature does not match this instance's BACKUP_KEY"},
      {"the signature taken out",
       [&] { return Repacked(archive, scratch_, [](const fs::path& dir) { fs::remove(dir / "manifest.sig"); }); },
       "carries no signature"},
      {"a gzip bomb: a member far larger than its manifest says",
       [&] {
         // 256u << 20 is 268435456, the number in the expected message. The added bytes are zeros,
         // which compress to almost nothing, so the archive stays small while the member is huge.
         // The signed manifest still gives the photo's real size.
         return Repacked(archive, scratch_, [&](const fs::path& dir) { fs::resize_file(first_photo(dir), 256u << 20); });
       },
       "holds 268435456 bytes, its manifest says"},
      {"a manifest size one byte short",
       [&] {
         return Repacked(archive, scratch_, [&](const fs::path& dir) {
           EditManifest(dir, [&](boost::json::object& m) {
             auto& size = photo_member(m)["size"];
             // The member now holds one byte more than the manifest allows, the smallest excess
             // there can be.
             size = size.as_int64() - 1;
           });
         });
       },
       "its manifest says", true},
      {"sizes beyond the free disk",
       [&] {
         return Repacked(archive, scratch_, [&](const fs::path& dir) {
           // 2 to the power of 50 bytes is a pebibyte, more than the test's disk is expected to
           // have free, so the restore must stop on the announced size before it unpacks.
           // int64_t{1} is needed because the shift goes beyond the width of an int.
           EditManifest(dir, [&](boost::json::object& m) { photo_member(m)["size"] = int64_t{1} << 50; });
         });
       },
       "bytes free for unpacking it", true},
      {"a sparse member",
       [&] {
         // Growing the file to 1 GiB leaves a hole without data, and --sparse makes tar record it
         // as a hole instead of writing out the zeros.
         return Repacked(
             archive, scratch_, [&](const fs::path& dir) { fs::resize_file(first_photo(dir), uint64_t{1} << 30); },
             {"--sparse"});
       },
       "a sparse file"},
      {"a symbolic link",
       [&] {
         return Repacked(archive, scratch_, [&](const fs::path& dir) {
           // The link takes the photo's name, which the manifest lists, so the member is refused
           // for its type and not as an unknown name.
           fs::path photo = first_photo(dir);
           fs::remove(photo);
           fs::create_symlink("/etc/passwd", photo);
         });
       },
       "a symbolic link"},
      {"a hard link",
       [&] {
         return Repacked(archive, scratch_, [&](const fs::path& dir) {
           std::vector<fs::path> photos;
           for (const auto& e : fs::recursive_directory_iterator(dir / "files")) {
             if (e.is_regular_file()) photos.push_back(e.path());
           }
           // tar stores the first name it meets as a file and a further name of the same file as a
           // hard link. Sorted the way tar sorts, photos[0] comes first and photos[1] becomes the
           // link.
           std::sort(photos.begin(), photos.end());
           fs::remove(photos[1]);
           fs::create_hard_link(photos[0], photos[1]);
         });
       },
       "a hard link"},
      {"an absolute name",
       [&] {
         WriteFile(scratch_ / "outside", "x");
         // tar strips the leading slash from member names unless --absolute-names is given.
         return Repacked(archive, scratch_, [](const fs::path&) {}, {"--absolute-names", (scratch_ / "outside").string()});
       },
       "an absolute name", true},
      {"a name that climbs out",
       [&] {
         // tar renames the member while packing, with commas as separators because the new name
         // contains slashes. The result climbs one level above the directory it is unpacked in.
         return Repacked(
             archive, scratch_, [](const fs::path& dir) { WriteFile(dir / "zzclimb", "x"); },
             {"--transform=s,^zzclimb,files/../../climbed,"});
       },
       "outside its own folders", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolRun run = RestoreRefused(c.make(), c.foreign, c.message);
    EXPECT_NE(run.err.find("the archive was refused, nothing was changed: "), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(root() / "climbed"));
    ExpectNothingChanged();
  }
}

// Another instance's archive whose database.sql was made to run a shell command: --foreign loads
// its rows, and nothing of its SQL runs (a restore never reads that file).
TEST_F(RestoreSafetyTest, AForeignArchiveGivesItsRowsAndNothingElse) {
  fs::path archive = BackUp();
  const fs::path marker = root() / "PWNED";
  fs::path crafted = Repacked(archive, scratch_, [&](const fs::path& dir) {
    const std::string dump = "\\! touch " + marker.string() + "\nDROP SCHEMA public CASCADE;\n" + FileText(dir / "database.sql");
    WriteFile(dir / "database.sql", dump);
    // Size and checksum are brought in line with the altered dump, so the signature is all that
    // still tells it from the original.
    EditManifest(dir, [&](boost::json::object& m) {
      for (auto& v : m["members"].as_array()) {
        if (v.as_object()["name"] != "database.sql") continue;
        backup::Sha256 hash;
        hash.Update(dump.data(), dump.size());
        v.as_object()["sha256"] = hash.Hex();
        v.as_object()["size"] = dump.size();
      }
    });
  });
  // Without --foreign the changed manifest is enough for a refusal; the household is untouched
  // until Wipe.
  RestoreRefused(crafted, false, "its signature does not match");
  Wipe();
  ToolRun restored = RunAdmin({"restore", crafted.string(), "--foreign"});
  ASSERT_EQ(restored.status, 0) << restored.err;
  EXPECT_FALSE(fs::exists(marker));
  // The altered file also begins by dropping the schema, so equal rows show that the data came
  // from elsewhere in the archive.
  EXPECT_EQ(Rows(), rows_);
  EXPECT_EQ(Files(), files_);
}

// Without a key of its own the instance writes unsigned archives and says so; they restore only
// as foreign ones.
TEST_F(RestoreSafetyTest, WithoutAKeyArchivesAreUnsignedAndNeedForeign) {
  service_.reset();
  // The empty value counts as given, so Start does not put its default key in place.
  Start({{"BACKUP_KEY", ""}});
  FillHousehold();
  // This is a new instance with its own household, so rows_, taken from the one before it, does
  // not apply.
  const auto rows = Rows();
  // Called directly instead of through BackUp, because the notice in the tool's output is needed
  // as well as the path.
  ToolRun made = RunAdmin({"backup"});
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.out.find("the archive is unsigned: BACKUP_KEY is not set, so restoring it needs --foreign"),
            std::string::npos)
      << made.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(made.out, m, std::regex(R"(backup written to (\S+))")));
  ToolRun refused = RunAdmin({"restore", m[1].str(), "--replace"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("BACKUP_KEY is not set"), std::string::npos) << refused.err;
  // --foreign lifts the demand for a signature and --replace allows the existing data to be
  // overwritten; this restore needs both.
  ToolRun restored = RunAdmin({"restore", m[1].str(), "--replace", "--foreign"});
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(Rows(), rows);
}

}  // namespace
