// Image upload, listings and single deletions over HTTP, checked against the tables and the disk.

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "internal/api/v1/image/image.hpp"
#include "tests/api/image_fixture.hpp"

namespace nookery::api::testing {
namespace {

namespace image = nookery::api::v1::image;

// Uploads images, lists them and deletes them through HTTP requests, then compares each answer
// with the rows read back by SQL and with the files under the service's web directory. The first
// two tests need no server: they call the extension, path and number parsing functions directly.
// The others use the ImageApiTest fixture to create places and things, send a form or another
// request, and check status, body, table counts and file counts together. Refused requests must
// leave rows and files as they were. The small helpers split query output into lines and turn a
// stored path's time into seconds that can be compared with the clock.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

// The time part of a stored path, as seconds since the epoch.
int64_t UploadSecond(const std::string& path) {
  // Zeroed first, because strptime sets only the fields its format names and timegm reads others
  // too.
  std::tm tm{};
  // "/files/" takes 7 characters and the time text 19, so for
  // "/files/2023-03-07-15-05-09_q7ZKa0fLm3.JPG" this cuts out "2023-03-07-15-05-09". A path
  // shorter than 7 characters makes substr throw.
  strptime(path.substr(7, 19).c_str(), "%Y-%m-%d-%H-%M-%S", &tm);
  // timegm reads the fields as UTC, which is how the path is written; mktime would shift the
  // result by the local zone of the test machine.
  return timegm(&tm);
}

// Whole seconds, cut and not rounded, because the stored path has no finer part. With a start at
// 10.9 s and an upload at 10.95 s both sides become 10, so a "not before" comparison still holds.
int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(ImageUploadPath, ExtensionsAndTimeText) {
  // The extension runs from the last dot to the end, dot included and case kept. A slash after
  // that dot means the dot belongs to a directory, so "a.b/c" has none. The 32 bytes count the
  // dot: a dot and 31 letters stay, a dot and 32 letters are dropped.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"photo", ""},        {"photo.tar.gz", ".gz"}, {".hidden", ".hidden"}, {"Holiday.photo.JPG", ".JPG"},
      {"a.b/c", ""},        {"trailing.", "."},      {"", ""},
      // A control character or more than 32 bytes: no extension, so the name always fits.
      {"a.jp\rg", ""},      {"a.jpg\n", ""},         {"a.\x7f", ""},          {"a.j\tpg", ""},
      {"a." + std::string(31, 'e'), "." + std::string(31, 'e')}, {"a." + std::string(32, 'e'), ""},
      {"a.f\xc3\xb6to", ".f\xc3\xb6to"},  // other bytes stay as they are
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(image::ExtensionOf(name), ext) << name;

  // 15:05:09 UTC on 7 March 2023.
  const auto when = std::chrono::sys_days{std::chrono::year{2023} / 3 / 7} + std::chrono::hours{15} +
                    std::chrono::minutes{5} + std::chrono::seconds{9} + std::chrono::milliseconds{999};
  // The 999 milliseconds are cut off: rounding would give second 10 here.
  EXPECT_EQ(image::UploadTimeText(when), "2023-03-07-15-05-09");
  // Only the extension of the client's file name reaches the stored path; "Holiday.photo" is gone.
  EXPECT_EQ(image::StoredPath("2023-03-07-15-05-09", "q7ZKa0fLm3", "Holiday.photo.JPG"),
            "/files/2023-03-07-15-05-09_q7ZKa0fLm3.JPG");
}

TEST(ImageUploadPath, OwnerNumbers) {
  // The whole text must be a plain decimal number: no base prefix, no leading space, no fraction.
  // The last entry is one more than the largest int64_t and gets a message of its own. The texts
  // are compared in full because they also appear in the upload endpoint's answers.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"abc", "strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {"", "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"1.5", "strconv.ParseInt: parsing \"1.5\": invalid syntax"},
      {"0x10", "strconv.ParseInt: parsing \"0x10\": invalid syntax"},
      {" 3", "strconv.ParseInt: parsing \" 3\": invalid syntax"},
      {"9223372036854775808", "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
  };
  for (const auto& [text, message] : bad) {
    auto r = image::ParseDecimal(text);
    // Stops the test if the text was accepted, since error() on the next line needs a failed
    // result.
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message(), message);
  }
  // The lowest int64_t has no positive counterpart, so a parser that reads the digits first and
  // negates afterwards would fail here. A refused text would show as 0, which none of these three
  // lines expects.
  EXPECT_EQ(image::ParseDecimal("-9223372036854775808").value_or(0), INT64_MIN);
  // A plus sign and leading zeros are accepted.
  EXPECT_EQ(image::ParseDecimal("+007").value_or(0), 7);
  EXPECT_EQ(image::ParseDecimal("-3").value_or(0), -3);
}

TEST_F(ImageApiTest, TwoFilesForAThingShareTheSecondAndKeepTheirBytes) {
  const int64_t room = AddPlace("Room");
  const int64_t thing = AddThing("Drill", room);
  const std::string first = BinaryContent(300000, 1);
  // The tail looks like a multipart delimiter line but carries another boundary. A parser that
  // stopped at any line starting with two dashes would cut this file short.
  const std::string second = BinaryContent(1000, 2) + "\r\n--not-the-boundary\r\n";

  // Taken just before and just after the request, so the time in the stored path must fall between
  // the two readings, ends included.
  const int64_t before = NowSeconds();
  // Both client names carry directories, one in Windows style and one with a slash. The pattern
  // checked below leaves no room for either in the stored path.
  auto reply = Upload(BuildMultipart({{"thing_id", std::to_string(thing)}},
                                     {{"files", "C:\\Users\\me\\front.jpg", first}, {"files", "dir/side.PNG", second}}));
  const int64_t after = NowSeconds();
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, "{}");

  // Ordered by id, so paths[0] belongs to the first file of the form and paths[1] to the second.
  auto paths = Lines(Sql("SELECT image FROM thing_image WHERE thing_id = " + std::to_string(thing) + " ORDER BY id"));
  // The indexing below needs exactly two lines, so a wrong count ends the test here.
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(Count("place_image"), 0);
  // Ten letters or digits follow the underscore, then one of the two extensions in the case the
  // client sent.
  const std::regex form(R"(^/files/\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d_[a-zA-Z0-9]{10}(\.jpg|\.PNG)$)");
  for (const auto& p : paths) EXPECT_TRUE(std::regex_match(p, form)) << p;
  EXPECT_TRUE(paths[0].ends_with(".jpg"));
  EXPECT_TRUE(paths[1].ends_with(".PNG"));
  // The first 26 characters are "/files/" (7) and the time (19). The underscore sits at index 26
  // and the random part starts at 27, which is why the next check begins there.
  EXPECT_EQ(paths[0].substr(0, 26), paths[1].substr(0, 26));  // one upload time
  // With the same second in both names, the random part is what keeps two files of one form apart.
  EXPECT_NE(paths[0].substr(27, 10), paths[1].substr(27, 10));
  EXPECT_GE(UploadSecond(paths[0]), before);
  EXPECT_LE(UploadSecond(paths[0]), after);
  // Both rows came from one transaction, so the server gave them one creation time.
  EXPECT_EQ(Sql("SELECT count(DISTINCT created_at) FROM thing_image"), "1");

  // The stored path begins with a slash, so it can be appended to the web directory as it is. The
  // comparison covers the full content, not only the size.
  EXPECT_EQ(ReadFile(service().web_dir().string() + paths[0]), first);
  EXPECT_EQ(ReadFile(service().web_dir().string() + paths[1]), second);
  EXPECT_EQ(FilesOnDisk(), 2u);
  // The stored path is the URL path of the file.
  auto served = service().Get(paths[1]);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, second);
}

// The cases share one database and one directory, and accepted uploads stay there. Each case is
// therefore judged by how much the counts change, not by their totals.
TEST_F(ImageApiTest, OwnerDecisionAndRefusals) {
  const int64_t place = AddPlace("Shelf");
  const int64_t thing = AddThing("Box", place);
  const std::string p = std::to_string(place);
  const std::string t = std::to_string(thing);
  const UploadFile file{"files", "x.jpg", "bytes"};
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<UploadFile> files;
    int status;
    std::string body;  // exact, or a prefix when it ends with '*'
    std::string owner;  // "thing", "place" or "" for no row
  };
  // A thing number above 0 wins; with 0 or a negative one the place number is used. Both being 0
  // or absent gives a bare 400. A thing of -1 without a place is not that case: it falls through
  // to place 0, which the database then refuses with its own message.
  const std::vector<Case> cases = {
      {"thing wins over place", {{"place_id", p}, {"thing_id", t}}, {file}, 200, "{}", "thing"},
      {"thing alone", {{"thing_id", t}}, {file}, 200, "{}", "thing"},
      {"place with thing 0", {{"place_id", p}, {"thing_id", "0"}}, {file}, 200, "{}", "place"},
      {"place with a negative thing", {{"place_id", p}, {"thing_id", "-4"}}, {file}, 200, "{}", "place"},
      {"first value of a field counts", {{"place_id", p}, {"place_id", "abc"}}, {file}, 200, "{}", "place"},
      {"neither owner", {}, {file}, 400, "{}", ""},
      {"both 0", {{"place_id", "0"}, {"thing_id", "0"}}, {file}, 400, "{}", ""},
      {"no file", {{"place_id", p}}, {}, 400, "{}", ""},
      {"file under another field", {{"place_id", p}}, {{"photo", "x.jpg", "bytes"}}, 400, "{}", ""},
      {"place abc", {{"place_id", "abc"}}, {file}, 400, R"({"error":"strconv.ParseInt: parsing \"abc\": invalid syntax"})",
       ""},
      {"empty place", {{"place_id", ""}}, {file}, 400, R"({"error":"strconv.ParseInt: parsing \"\": invalid syntax"})",
       ""},
      {"thing abc", {{"place_id", p}, {"thing_id", "abc"}}, {file}, 400, R"({"error":"strconv.ParseInt: parsing*)",
       ""},
      // The database refuses these rows; the upload then leaves neither rows nor files.
      {"place 0 through a negative thing", {{"thing_id", "-1"}}, {file, file}, 400,
       R"({"error":"The place 0 does not exist."})", ""},
      {"thing that does not exist", {{"thing_id", "987654"}}, {file, file}, 400,
       R"({"error":"The thing 987654 does not exist."})", ""},
      {"place that does not exist", {{"place_id", "987654"}}, {file}, 400,
       R"({"error":"The place 987654 does not exist."})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Read anew for each case, since the accepted cases before it have already added rows.
    const int64_t things_before = Count("thing_image"), places_before = Count("place_image");
    const std::size_t files_before = FilesOnDisk();
    auto reply = Upload(BuildMultipart(c.fields, c.files));
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // The star marks a prefix: it is cut off before comparing, so only the start of the answer is
    // fixed for such a case.
    if (c.body.ends_with('*')) {
      EXPECT_TRUE(reply.body.starts_with(c.body.substr(0, c.body.size() - 1))) << reply.body;
    } else {
      EXPECT_EQ(reply.body, c.body);
    }
    // Both tables are checked in every case. That catches a row written to the wrong owner's table
    // as well as a missing one.
    EXPECT_EQ(Count("thing_image") - things_before, c.owner == "thing" ? 1 : 0);
    EXPECT_EQ(Count("place_image") - places_before, c.owner == "place" ? 1 : 0);
    // The counts are unsigned, so a file lost during the case wraps to a huge number and still
    // fails against 0 or 1.
    EXPECT_EQ(FilesOnDisk() - files_before, c.owner.empty() ? 0u : 1u);
    if (c.owner == "thing") {
      // The highest id is the row this case has just added; its owner must be the requested one,
      // not merely some thing.
      EXPECT_EQ(Sql("SELECT thing_id FROM thing_image ORDER BY id DESC LIMIT 1"), t);
    } else if (c.owner == "place") {
      EXPECT_EQ(Sql("SELECT place_id FROM place_image ORDER BY id DESC LIMIT 1"), p);
    }
  }
}

TEST_F(ImageApiTest, UnreadableFormsWriteNothing) {
  const int64_t place = AddPlace("Shelf");
  // One valid form is the base for the three multipart cases below, so each differs from an
  // accepted upload in a single respect: its header or its missing end.
  const auto good = BuildMultipart({{"place_id", std::to_string(place)}}, {{"files", "a.jpg", "x"}});
  struct Case {
    const char* what;
    std::string content_type;
    std::string body;
    std::string answer;
  };
  // The second and fourth cases send the intact body, so the header alone causes the refusal. The
  // third keeps the right header and loses the last 20 bytes, where the closing boundary stands.
  const std::vector<Case> cases = {
      {"JSON", "application/json", R"({"place_id":1})",
       R"({"error":"request Content-Type is not multipart/form-data"})"},
      {"no boundary", "multipart/form-data", good.body, R"({"error":"no multipart boundary in the Content-Type"})"},
      {"cut short", good.content_type, good.body.substr(0, good.body.size() - 20),
       R"({"error":"multipart: body ends before the closing boundary"})"},
      {"other boundary", "multipart/form-data; boundary=zzz", good.body,
       R"({"error":"multipart: no boundary line in the body"})"},
  };
  for (const auto& c : cases) {
    auto reply = Upload({c.content_type, c.body});
    EXPECT_EQ(reply.status, 400) << c.what;
    EXPECT_EQ(reply.body, c.answer) << c.what;
  }
  // Over the 4 MiB limit the server refuses the body before the handler runs.
  auto big = Upload(BuildMultipart({{"place_id", std::to_string(place)}}, {{"files", "a.jpg", std::string(4200000, 'x')}}));
  // The file alone has 4200000 bytes, 5696 more than 4 MiB (4194304), so the form is over the
  // limit whatever its headers add.
  EXPECT_EQ(big.status, 413);
  // The table started empty, so this one check after the loop covers all the refused forms and the
  // oversized one.
  EXPECT_EQ(Count("place_image"), 0);
  EXPECT_EQ(FilesOnDisk(), 0u);
}

TEST_F(ImageApiTest, ARowRefusedMidwayRollsBackTheEarlierRowsAndRemovesTheFiles) {
  const int64_t place = AddPlace("Shelf");
  // The second insert of the test fails, after the first has gone through in the same transaction.
  Sql("CREATE SEQUENCE image_inserts; "
      "CREATE FUNCTION refuse_second() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF nextval('image_inserts') = 2 THEN RAISE EXCEPTION 'second image refused'; END IF; RETURN NEW; END $$; "
      "CREATE TRIGGER refuse_second BEFORE INSERT ON place_image FOR EACH ROW EXECUTE FUNCTION refuse_second();");
  // Three files give one row that goes in, one that is refused and one still to come, so the
  // cleanup has to cover each of these states.
  auto reply = Upload(BuildMultipart({{"place_id", std::to_string(place)}},
                                     {{"files", "a.jpg", "A"}, {"files", "b.jpg", "B"}, {"files", "c.jpg", "C"}}));
  // A failure inside the database is a 500, unlike an owner that does not exist, which is the
  // client's mistake and answers 400.
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(reply.body.find("second image refused"), std::string::npos) << reply.body;
  EXPECT_EQ(Count("place_image"), 0);
  EXPECT_EQ(FilesOnDisk(), 0u);
  // The pool is still usable: the abandoned transaction did not keep its connection.
  Sql("DROP TRIGGER refuse_second ON place_image");
  // The same form shape now succeeds, and the count of 1 afterwards shows that nothing of the
  // failed upload came back with it.
  reply = Upload(BuildMultipart({{"place_id", std::to_string(place)}}, {{"files", "a.jpg", "A"}}));
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(Count("place_image"), 1);
}

TEST_F(ImageApiTest, AFileThatCannotBeSavedRemovesTheOnesBefore) {
  const int64_t place = AddPlace("Shelf");
  // A file size limit on this process makes the second, larger save fail (EFBIG instead of a
  // signal); the cluster is a process of its own and keeps its limits.
  struct rlimit saved {};
  // The old limit must be known before it is changed, or it could not be put back for the rest of
  // the process.
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignored before the limit is lowered: the default action of SIGXFSZ ends the process, and with
  // it the whole test run.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit goes down. The hard limit stays, so an ordinary process may raise the soft
  // one again afterwards. At 65536 bytes the 1-byte file fits and the 102400-byte file does not.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto reply = Upload(BuildMultipart({{"place_id", std::to_string(place)}},
                                     {{"files", "a.jpg", "A"}, {"files", "b.jpg", std::string(100 * 1024, 'B')}}));
  // Put back right after the request and before any check, since the limit applies to every file
  // this process writes. No assertion that could return early stands between lowering and
  // restoring.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(reply.status, 500);
  EXPECT_TRUE(reply.body.starts_with(R"({"error":)")) << reply.body;
  // What went wrong, never where on the server.
  EXPECT_EQ(reply.body.find("/files"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find("web"), std::string::npos) << reply.body;
  EXPECT_EQ(Count("place_image"), 0);
  // The first file was saved whole and the second perhaps in part; neither may remain.
  EXPECT_EQ(FilesOnDisk(), 0u);

  // The name that used to be too long for the file system now loses its extension and is stored.
  reply = Upload(BuildMultipart({{"place_id", std::to_string(place)}}, {{"files", "b." + std::string(300, 'e'), "B"}}));
  EXPECT_EQ(reply.status, 200) << reply.body;
  // 7 + 19 + 1 + 10 = 37 characters, with nothing for the 301-byte extension. The failed upload
  // left no row, so the query yields a single number.
  EXPECT_EQ(Sql("SELECT length(image) FROM place_image"), "37");  // /files/, time, _, random
}

TEST_F(ImageApiTest, UploadedMarkupIsServedInert) {
  const int64_t place = AddPlace("Shelf");
  auto reply = Upload(BuildMultipart({{"place_id", std::to_string(place)}},
                                     {{"files", "x.html", "<script>alert(1)</script>"},
                                      {"files", "y.svg", "<svg xmlns='http://www.w3.org/2000/svg'><script/></svg>"}}));
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The markup is accepted and stored like a photo; the protection lies in the headers sent with
  // it.
  for (const auto& path : Lines(Sql("SELECT image FROM place_image ORDER BY id"))) {
    auto served = service().Get(path);
    EXPECT_EQ(served.status, 200) << path;
    // nosniff keeps a browser from guessing another content type, and the sandbox policy below
    // keeps scripts from running when the file is opened as a page. A missing header becomes an
    // empty string and fails the comparison.
    EXPECT_EQ(served.Header("X-Content-Type-Options").value_or(""), "nosniff") << path;
    EXPECT_EQ(served.Header("Content-Security-Policy").value_or(""), "sandbox") << path;
  }
}

// The static layer keeps files in memory for a while; a photo deleted through the API must not be
// served from there afterwards.
TEST_F(ImageApiTest, ADeletedPhotoIsNotServedFromTheCache) {
  const int64_t place = AddPlace("Shelf");
  ASSERT_EQ(Upload(BuildMultipart({{"place_id", std::to_string(place)}},
                                  {{"files", "a.jpg", "AAA"}, {"files", "b.jpg", "BBB"}}))
                .status,
            200);
  // Id and path come joined by a space on one line, so the two cannot be paired wrongly. Neither
  // contains a space, so the first one is the separator.
  const auto rows = Lines(Sql("SELECT id || ' ' || image FROM place_image ORDER BY id"));
  ASSERT_EQ(rows.size(), 2u);
  const std::string id = rows[0].substr(0, rows[0].find(' '));
  const std::string path = rows[0].substr(rows[0].find(' ') + 1);
  const std::string kept = rows[1].substr(rows[1].find(' ') + 1);
  // Reading the file before the deletion lets the static layer take it into memory. Without these
  // reads the check after the deletion could pass even if stale copies were served.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(service().Get(path).body, "AAA");
  ASSERT_EQ(service().Get(kept).body, "BBB");
  ASSERT_EQ(Call("DELETE", "/api/v1/images/place/" + id).status, 200);
  // Any status but 200 will do; which one the static layer answers is not fixed here.
  for (int i = 0; i < 3; ++i) EXPECT_NE(service().Get(path).status, 200) << path;
  EXPECT_EQ(service().Get(kept).body, "BBB");
}

TEST_F(ImageApiTest, ListingsNewestFirstWithOwnersAndTheCallersZone) {
  const int64_t room = AddPlace("Room");
  const int64_t shelf = AddPlace("Shelf", room);
  const int64_t other = AddPlace("Garage");
  const int64_t box = AddThing("Box", shelf);
  const int64_t car = AddThing("Car", other);
  // The times do not follow the order of insertion: the shelf image is added before the box image
  // but is newer. A listing sorted by id, or one that lists one table after the other, would
  // therefore fail.
  const int64_t room_img = AddImage("place_image", room, "room.jpg", true, "'2023-03-07 09:30:00+00'");
  const int64_t shelf_img = AddImage("place_image", shelf, "shelf.jpg", true, "'2023-03-07 11:00:00+00'");
  const int64_t box_img = AddImage("thing_image", box, "box.jpg", true, "'2023-03-07 10:00:00+00'");
  // The garage and its car lie outside the room. Their images are newer than most of the others,
  // so they would stand near the top if the listing took in too much.
  AddImage("place_image", other, "garage.jpg", true, "'2023-03-08 10:00:00+00'");
  AddImage("thing_image", car, "car.jpg", true, "'2023-03-08 10:00:00+00'");
  const int64_t box_img2 = AddImage("thing_image", box, "box2.jpg", true, "'2023-03-09 00:00:00+00'");

  // Builds the exact JSON text of one image, which also fixes the key order and that the owner
  // which does not apply is written as null, not left out.
  auto entry = [](int64_t id, const std::string& file, std::optional<int64_t> place, std::optional<int64_t> thing,
                  const std::string& at) {
    auto num = [](std::optional<int64_t> v) { return v ? std::to_string(*v) : std::string("null"); };
    return "{\"id\":" + std::to_string(id) + ",\"image\":\"/files/" + file + "\",\"place_id\":" + num(place) +
           ",\"thing_id\":" + num(thing) + ",\"created_at\":\"" + at + "\"}";
  };
  // Moscow is three hours east of UTC all year.
  auto room_list = Call("GET", "/api/v1/images/place/" + std::to_string(room), {{"Timezone", "Europe/Moscow"}});
  ASSERT_EQ(room_list.status, 200) << room_list.body;
  // The room's list takes in the shelf inside it and the box on that shelf. Each time is moved by
  // three hours, for example 09:30 UTC to 12:30, while the order stays that of the stored times.
  EXPECT_EQ(room_list.body, "{\"images\":[" + entry(box_img2, "box2.jpg", std::nullopt, box, "2023-03-09 03:00:00") +
                                "," + entry(shelf_img, "shelf.jpg", shelf, std::nullopt, "2023-03-07 14:00:00") + "," +
                                entry(box_img, "box.jpg", std::nullopt, box, "2023-03-07 13:00:00") + "," +
                                entry(room_img, "room.jpg", room, std::nullopt, "2023-03-07 12:30:00") + "]}");

  // Without a Timezone header the times come out in UTC.
  auto box_list = Call("GET", "/api/v1/images/thing/" + std::to_string(box));
  ASSERT_EQ(box_list.status, 200);
  EXPECT_EQ(box_list.body, "{\"images\":[" + entry(box_img2, "box2.jpg", std::nullopt, box, "2023-03-09 00:00:00") +
                               "," + entry(box_img, "box.jpg", std::nullopt, box, "2023-03-07 10:00:00") + "]}");

  // An owner that does not exist answers like one without images: 200 and an empty array, neither
  // 404 nor null.
  for (const char* target : {"/api/v1/images/place/987654", "/api/v1/images/thing/987654"}) {
    auto empty = Call("GET", target);
    EXPECT_EQ(empty.status, 200) << target;
    EXPECT_EQ(empty.body, R"({"images":[]})") << target;
  }
}

TEST_F(ImageApiTest, DeletingSingleImagesRowThenFile) {
  const int64_t shelf = AddPlace("Shelf");
  const int64_t box = AddThing("Box", shelf);
  // Give the thing table ids that the place table does not have.
  for (int i = 0; i < 5; ++i) AddImage("thing_image", box, "t" + std::to_string(i) + ".jpg");
  const int64_t place_img = AddImage("place_image", shelf, "p.jpg");
  const int64_t kept_img = AddImage("place_image", shelf, "kept.jpg");
  // The two tables number their rows separately, so this id names a row in both. A deletion that
  // went to the wrong table would then show in the count of thing images below.
  ASSERT_EQ(Count("thing_image", "id = " + std::to_string(place_img)), 1);
  const int64_t only_thing_id = SqlId("SELECT max(id) FROM thing_image");
  // Makes sure the largest thing image id is beyond the place images, as the crossed deletion
  // below needs an id that no place image has.
  ASSERT_GT(only_thing_id, kept_img);

  auto first = Call("DELETE", "/api/v1/images/place/" + std::to_string(place_img));
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "{}");
  EXPECT_EQ(Count("place_image", "id = " + std::to_string(place_img)), 0);
  EXPECT_FALSE(FileExists("p.jpg"));
  EXPECT_TRUE(FileExists("kept.jpg"));
  EXPECT_EQ(Count("thing_image"), 5);

  // Deleting twice is not silently accepted: the second call finds no row and answers 400 with an
  // empty object.
  auto again = Call("DELETE", "/api/v1/images/place/" + std::to_string(place_img));
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, "{}");
  // A thing image's identifier on the place route names no place image.
  auto crossed = Call("DELETE", "/api/v1/images/place/" + std::to_string(only_thing_id));
  EXPECT_EQ(crossed.status, 400);
  EXPECT_EQ(crossed.body, "{}");
  EXPECT_EQ(Count("thing_image"), 5);

  // A file already gone from disk still lets the row go.
  std::filesystem::remove(files_dir() / "t4.jpg");
  // The largest id belongs to t4.jpg, the last one added, whose file has just been removed by
  // hand.
  auto vanished = Call("DELETE", "/api/v1/images/thing/" + std::to_string(only_thing_id));
  EXPECT_EQ(vanished.status, 200) << vanished.body;
  EXPECT_EQ(vanished.body, "{}");
  EXPECT_EQ(Count("thing_image"), 4);
  EXPECT_EQ(FilesOnDisk(), 5u);  // t0..t3 and kept.jpg
}

}  // namespace
}  // namespace nookery::api::testing
