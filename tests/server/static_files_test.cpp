/*
 * Lays out a web directory on disk, runs an application over it and checks what requests get back:
 * which paths reach a file, which headers go with it, and how conditional, cached and compressed
 * answers are chosen. The fixture writes its files first and creates the application last, then
 * each test passes requests to Serve in process and reads the response object. Time comes from a
 * clock the tests move by hand, so cached entries expire without waiting; the concurrency test
 * builds its own application without that clock. The last three tests need no directory and call
 * the path, header and date functions directly with tables of inputs and results.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/json/writer.hpp"
#include "internal/app/app.hpp"
#include "internal/server/server.hpp"
#include "internal/server/static_files.hpp"
#include "tests/server/fake_container.hpp"

namespace nookery::server {
namespace {

namespace fs = std::filesystem;
using testing::FakeContainer;
using testing::MakeRequest;

// Replaces the content of an existing file and leaves its modification time at the present. The
// stream is a temporary, so the file is flushed and closed when the statement ends; a SetMTime
// that follows is therefore not undone by a late write. A failed write is not reported here.
void WriteFile(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Sets access and modification time alike, in whole seconds, since HTTP dates carry nothing finer.
// The ASSERT leaves this helper, not the test that called it, and needs the void return type.
void SetMTime(const fs::path& p, std::time_t t) {
  struct timeval times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimes(p.c_str(), times), 0);
}

constexpr std::time_t kMTime = 1678201509;  // Tue, 07 Mar 2023 15:05:09 GMT
// Written to two files beside the web directory and to none inside it, so finding this text in a
// response body means the directory was left.
constexpr std::string_view kSecret = "outside the web directory";

// Each test gets a fresh temp directory, application and clock, so files changed or cached by one
// test cannot affect another.
class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nookery-static-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and base_ is taken from it afterwards.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    web_ = base_ / "web";
    WriteFile(web_ / "index.html", "<!doctype html><p>home</p>");
    WriteFile(web_ / "a.txt", "alpha");
    WriteFile(web_ / "sub" / "index.html", "sub home");
    WriteFile(web_ / "my file.css", "body{}");
    // Lies at a path under /api/v1, so that a test can show the file being answered before the
    // API.
    WriteFile(web_ / "api" / "v1" / "places", "shadowing file");
    WriteFile(web_ / "files" / "img.png", "\x89PNG\r\n\x1a\nrest");
    WriteFile(web_ / "files" / "x.svg", "<svg onload='alert(1)'/>");
    WriteFile(web_ / "files" / "evil.js", "alert(document.cookie)");
    WriteFile(web_ / "files" / "fake.jpg", "<html><script>alert(1)</script></html>");
    WriteFile(web_ / "app.JS", "let x;");
    WriteFile(web_ / "notes.unknownext", "plain words\n");
    // The explicit length keeps the zero byte and what follows it; built from the literal alone,
    // the string would end after two bytes.
    WriteFile(web_ / "blob.unknownext2", std::string("\x01\x02\x00\x03", 4));
    WriteFile(web_ / "picture", "\x89PNG\r\n\x1a\nrest");
    fs::create_directories(web_ / "emptydir");
    WriteFile(base_ / "secret.txt", kSecret);
    // The name webx begins with web, so a check that compares the directory's path as a bare
    // string prefix would take this file for one inside.
    WriteFile(base_ / "webx" / "secret.txt", kSecret);
    fs::create_symlink("../secret.txt", web_ / "link_out");
    // A link's target is resolved from the directory holding the link, so this one leads to base_.
    // Through it /dirlink/secret.txt ends outside, while /dirlink/web/a.txt comes back in.
    fs::create_symlink("..", web_ / "dirlink");
    fs::create_symlink("/etc/passwd", web_ / "passwd");
    fs::create_symlink("../webx/secret.txt", web_ / "sibling");
    fs::create_symlink("a.txt", web_ / "link_in");
    fs::create_symlink("../secret.txt", web_ / "sub" / "index.html.lnk");
    SetMTime(web_ / "a.txt", kMTime);
    Start();
  }
  // remove_all deletes symbolic links themselves and does not follow them, so the targets of
  // passwd and dirlink are not touched through the links.
  void TearDown() override { fs::remove_all(base_); }

  // The clock lambda holds this and reads now_ at each call, so a test that advances now_ moves
  // the running application's time as well.
  void Start() {
    app::Options options;
    options.static_files.root = web_.string();
    options.static_files.clock = [this] { return now_; };
    app_ = app::Init(container_, std::move(options));
  }

  // Uses a new request and response for each call, so no header or body is carried over from an
  // earlier one. The request passes through the application's other layers too, which is why an
  // unmatched path comes back as the router's 404.
  http::Response Get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {},
                     std::string method = "GET") {
    auto req = MakeRequest(std::move(method), path, std::move(headers));
    http::Response res;
    app_->Serve(req, res);
    return res;
  }

  fs::path base_, web_;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  std::shared_ptr<FakeContainer> container_ = std::make_shared<FakeContainer>();
  // Declared after now_ and therefore destroyed before it, so the clock lambda does not outlive
  // the value it reads.
  std::unique_ptr<Application> app_;
};

// A refused path must look just like an absent one: same status, same error body, no
// Last-Modified. Refusal covers more than escapes: /sub/../a.txt would end inside the directory
// and still gets 404, because a ".." segment is rejected rather than resolved.
TEST_F(StaticFilesTest, NeverABytePastTheWebDirectory) {
  struct Case {
    std::string path;
    std::string body;  // empty: passed on to the router (404)
  };
  const Case cases[] = {
      {"/", "<!doctype html><p>home</p>"},
      {"/index.html", "<!doctype html><p>home</p>"},
      {"/sub", "sub home"},
      {"/sub/", "sub home"},
      {"//a.txt", "alpha"},
      {"/./a.txt", "alpha"},
      {"/%61.txt", "alpha"},
      {"/my%20file.css", "body{}"},
      {"/link_in", "alpha"},
      {"/sub/../a.txt", ""},
      {"/../secret.txt", ""},
      {"/../../secret.txt", ""},
      {"/%2e%2e/secret.txt", ""},
      {"/%2E%2E%2Fsecret.txt", ""},
      {"/.%2e/secret.txt", ""},
      {"/sub/..%2f..%2fsecret.txt", ""},
      {"/..%5csecret.txt", ""},
      {"/sub\\..\\..\\secret.txt", ""},
      {"/a.txt%00.html", ""},
      {"/%", ""},
      {"/%2", ""},
      {"/%zz", ""},
      {"/link_out", ""},
      {"/dirlink/secret.txt", ""},
      {"/dirlink/web/a.txt", "alpha"},  // resolves back inside
      {"/passwd", ""},
      {"/sibling", ""},
      {"/sub/index.html.lnk", ""},
      {"/emptydir", ""},
      {"/emptydir/", ""},
      {"/nothing-here", ""},
  };
  for (const auto& c : cases) {
    auto res = Get(c.path);
    if (c.body.empty()) {
      EXPECT_EQ(res.status, 404) << c.path;
      // The message repeats the path as it was sent, not decoded: /%2e%2e/secret.txt is reported
      // with its percent signs. Quote is needed because some paths hold backslashes, which JSON
      // must escape.
      EXPECT_EQ(res.body, "{\"error\":" + json::Quote("Cannot GET " + c.path) + "}") << c.path;
      EXPECT_FALSE(res.headers.Has("Last-Modified")) << c.path;
    } else {
      EXPECT_EQ(res.status, 200) << c.path;
      EXPECT_EQ(res.body, c.body) << c.path;
    }
    // Checked for the served paths too, not just the refused ones.
    EXPECT_EQ(res.body.find(kSecret), std::string::npos) << c.path;
  }
}

TEST_F(StaticFilesTest, ContentTypes) {
  struct Case {
    std::string path, type;
  };
  // The extension is matched without regard to case, as app.JS shows. Where it is unknown or
  // missing the bytes decide: plain words give text/plain, a zero byte gives
  // application/octet-stream, and the PNG signature makes picture an image.
  const Case cases[] = {
      {"/", "text/html; charset=utf-8"},
      {"/a.txt", "text/plain; charset=utf-8"},
      {"/my%20file.css", "text/css; charset=utf-8"},
      {"/app.JS", "text/javascript; charset=utf-8"},
      {"/files/img.png", "image/png"},
      {"/files/x.svg", "application/octet-stream"},
      {"/notes.unknownext", "text/plain; charset=utf-8"},
      {"/blob.unknownext2", "application/octet-stream"},
      {"/picture", "image/png"},
  };
  for (const auto& c : cases) {
    auto res = Get(c.path);
    EXPECT_EQ(res.status, 200) << c.path;
    EXPECT_EQ(res.headers.Get("Content-Type"), c.type) << c.path;
  }
}

TEST_F(StaticFilesTest, UploadsMayNotRunInTheBrowser) {
  struct Case {
    std::string path;
    std::string type;
    bool attachment;
  };
  // Only the bytes of an image make an image; a script, markup or a drawing with script in it
  // is a download, whatever its name.
  const Case cases[] = {
      {"/files/img.png", "image/png", false},         {"/files/x.svg", "application/octet-stream", true},
      {"/files//x.svg", "application/octet-stream", true}, {"/files/evil.js", "application/octet-stream", true},
      {"/files/fake.jpg", "application/octet-stream", true},
  };
  // The sandbox policy and nosniff are expected on the real image as well; the attachment
  // disposition is what sets the others apart. The doubled slash in /files//x.svg must not let a
  // file slip past the rules for files/.
  for (const auto& c : cases) {
    auto res = Get(c.path);
    EXPECT_EQ(res.status, 200) << c.path;
    EXPECT_EQ(res.headers.Get("Content-Type"), c.type) << c.path;
    EXPECT_EQ(res.headers.Get("X-Content-Type-Options"), "nosniff") << c.path;
    EXPECT_EQ(res.headers.Get("Content-Security-Policy"), "sandbox") << c.path;
    EXPECT_EQ(res.headers.Get("Content-Disposition").value_or(""), c.attachment ? "attachment" : "") << c.path;
  }
}

TEST_F(StaticFilesTest, AppFilesCarryAStrictPolicy) {
  for (std::string path : {"/", "/a.txt", "/my%20file.css"}) {
    auto res = Get(path);
    // A missing header becomes an empty policy, which then fails every search for a required part
    // below.
    const std::string policy(res.headers.Get("Content-Security-Policy").value_or(""));
    for (std::string_view part : {"default-src 'self'", "script-src 'self'", "frame-ancestors 'none'",
                                  "object-src 'none'", "base-uri 'self'"}) {
      EXPECT_NE(policy.find(part), std::string::npos) << path << ": " << part;
    }
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << path;
    EXPECT_EQ(res.headers.Get("Referrer-Policy"), "no-referrer") << path;
    EXPECT_EQ(res.headers.Get("X-Frame-Options"), "DENY") << path;
  }
}

TEST_F(StaticFilesTest, FileAnswersSkipEveryLaterLayer) {
  // A file at api/v1/places shadows the API: no token asked, no cross-origin headers.
  auto res = Get("/api/v1/places", {{"Origin", "https://a.com"}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "shadowing file");
  // Vary would be set by the cross-origin layer, as the second request shows, so its absence means
  // that layer was not reached.
  EXPECT_FALSE(res.headers.Has("Vary"));
  EXPECT_FALSE(res.headers.Has("Access-Control-Allow-Origin"));

  // Without a file the request reaches the later layers.
  res = Get("/api/v1/things", {{"Origin", "https://a.com"}});
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.headers.Get("Vary"), "Origin");
  EXPECT_EQ(res.headers.Get("Content-Type"), "application/json");

  // Only GET and HEAD look for files.
  res = Get("/a.txt", {}, "POST");
  EXPECT_EQ(res.status, 404);
}

TEST_F(StaticFilesTest, LastModifiedAndNotModified) {
  auto res = Get("/a.txt");
  EXPECT_EQ(res.headers.Get("Last-Modified"), "Tue, 07 Mar 2023 15:05:09 GMT");
  struct Case {
    std::string if_modified_since;
    int status;
  };
  // The file counts as unchanged when the given date is equal to or later than its modification
  // time. With a time of 15:05:09, a header of :09 or :10 gives 304 and :08 gives 200. A date that
  // cannot be parsed is ignored, so the file is sent.
  const Case cases[] = {
      {"Tue, 07 Mar 2023 15:05:09 GMT", 304},
      {"Tue, 07 Mar 2023 15:05:10 GMT", 304},
      {"Wed, 01 Jan 2025 00:00:00 GMT", 304},
      {"Tue, 07 Mar 2023 15:05:08 GMT", 200},
      {"not a date", 200},
      {"", 200},
  };
  for (const auto& c : cases) {
    for (std::string method : {"GET", "HEAD"}) {
      res = Get("/a.txt", {{"If-Modified-Since", c.if_modified_since}}, method);
      EXPECT_EQ(res.status, c.status) << c.if_modified_since << " " << method;
      // HEAD expects the body too: at this level the response object still holds it.
      EXPECT_EQ(res.body, c.status == 200 ? "alpha" : "") << c.if_modified_since;
    }
  }
  // Byte ranges are not served: the whole file comes back.
  res = Get("/a.txt", {{"Range", "bytes=0-1"}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "alpha");
}

TEST_F(StaticFilesTest, CachedForTenSeconds) {
  EXPECT_EQ(Get("/a.txt").body, "alpha");
  EXPECT_EQ(Get("/sub/").body, "sub home");
  WriteFile(web_ / "a.txt", "changed");
  fs::remove(web_ / "sub" / "index.html");
  now_ += std::chrono::seconds(9);
  // Nine seconds on, both answers still come from the cache, even though one file was rewritten
  // and the other deleted.
  EXPECT_EQ(Get("/a.txt").body, "alpha");
  EXPECT_EQ(Get("/sub/").body, "sub home");
  // Brings the age to exactly 10 seconds, which already counts as expired: the disk is read again
  // and the deleted page turns into a 404.
  now_ += std::chrono::seconds(1);
  EXPECT_EQ(Get("/a.txt").body, "changed");
  EXPECT_EQ(Get("/sub/").status, 404);
  // A file that appears is seen at once: absent files are never cached.
  WriteFile(web_ / "new.txt", "fresh");
  EXPECT_EQ(Get("/new.txt").body, "fresh");
}

TEST_F(StaticFilesTest, ConcurrentRequestsWhileEntriesExpire) {
  // A TTL of a millisecond keeps entries expiring and being replaced under the readers.
  app::Options options;
  options.static_files.root = web_.string();
  options.static_files.ttl = std::chrono::milliseconds(1);
  // The three bodies requested below take 5 + 8 + 26 = 39 bytes, so by content alone they fit
  // under this limit.
  options.static_files.max_cache_bytes = 64;
  app_ = app::Init(container_, std::move(options));
  const std::pair<std::string, std::string> files[] = {
      {"/a.txt", "alpha"}, {"/sub/", "sub home"}, {"/", "<!doctype html><p>home</p>"}};
  // Threads only count mismatches here; the single expectation runs on the test's own thread after
  // the joins.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop goes on changing it while the thread runs. Everything else is
    // captured by reference and must outlive the threads, which the joins below ensure.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Offsetting by t makes neighbouring threads ask for different files at the same step: at
        // i = 0, thread 0 takes /a.txt, thread 1 /sub/ and thread 2 the page.
        const auto& [path, body] = files[(i + t) % 3];
        auto req = MakeRequest("GET", path);
        http::Response res;
        app_->Serve(req, res);
        if (res.status != 200 || res.body != body) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The build's precompressed siblings go to clients that take them, with the plain file's
// validators; hashed build files are kept for a year, pages checked each time.
TEST_F(StaticFilesTest, PrecompressedSiblingsAndCacheLifetimes) {
  const std::string js = "/assets/index-Ab_C-9zQ.js";
  WriteFile(web_ / "assets" / "index-Ab_C-9zQ.js", "plain script");
  WriteFile(web_ / "assets" / "index-Ab_C-9zQ.js.br", "brotli bytes");
  WriteFile(web_ / "assets" / "index-Ab_C-9zQ.js.gz", "gzip bytes");
  // Dates the plain file back to 2023 while its siblings keep the present time, so neither is
  // older than the file and both qualify.
  SetMTime(web_ / "assets" / "index-Ab_C-9zQ.js", kMTime);
  struct Case {
    // No value means the header is not sent at all, which is a different case from sending it
    // empty.
    std::optional<std::string> accept;
    std::string body;
    std::optional<std::string> encoding;
  };
  // The higher quality wins, and on a tie br goes before gzip: "gzip, deflate, br" gives br, while
  // "br;q=0.5, gzip;q=0.8" gives gzip. A quality that is out of range or not a number rules its
  // coding out, so "br;q=2" falls back to the plain file.
  const Case cases[] = {
      {std::nullopt, "plain script", std::nullopt},
      {"gzip", "gzip bytes", "gzip"},
      {"br", "brotli bytes", "br"},
      {"gzip, deflate, br", "brotli bytes", "br"},
      {"BR", "brotli bytes", "br"},
      {"br;q=0, gzip", "gzip bytes", "gzip"},
      {"br;q=0.5, gzip;q=0.8", "gzip bytes", "gzip"},
      {"x-gzip", "gzip bytes", "gzip"},
      {"*", "brotli bytes", "br"},
      {"*;q=0", "plain script", std::nullopt},
      {"identity", "plain script", std::nullopt},
      {"gzip;q=0", "plain script", std::nullopt},
      {"br;q=2", "plain script", std::nullopt},
      {"br;q=high", "plain script", std::nullopt},
      {"", "plain script", std::nullopt},
  };
  for (const Case& c : cases) {
    for (std::string method : {"GET", "HEAD"}) {
      SCOPED_TRACE(c.accept.value_or("(no header)") + " " + method);
      std::vector<std::pair<std::string, std::string>> headers;
      if (c.accept) headers.emplace_back("Accept-Encoding", *c.accept);
      auto res = Get(js, headers, method);
      EXPECT_EQ(res.status, 200);
      EXPECT_EQ(res.body, c.body);
      EXPECT_EQ(res.headers.Get("Content-Encoding"), c.encoding);
      EXPECT_EQ(res.headers.Get("Content-Type"), "text/javascript; charset=utf-8");
      // Expected on the plain answer as well, since a shared cache must not hand that copy to
      // clients without looking at their Accept-Encoding.
      EXPECT_EQ(res.headers.Get("Vary"), "Accept-Encoding");
      EXPECT_EQ(res.headers.Get("Last-Modified"), "Tue, 07 Mar 2023 15:05:09 GMT");
      EXPECT_EQ(res.headers.Get("Cache-Control"), "public, max-age=31536000, immutable");
    }
  }
  // The same validators answer for every coding.
  auto unchanged = Get(js, {{"Accept-Encoding", "br"}, {"If-Modified-Since", "Tue, 07 Mar 2023 15:05:09 GMT"}});
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.body, "");
  EXPECT_FALSE(unchanged.headers.Has("Content-Encoding"));
  EXPECT_EQ(unchanged.headers.Get("Vary"), "Accept-Encoding");
  EXPECT_EQ(unchanged.headers.Get("Cache-Control"), "public, max-age=31536000, immutable");

  // A sibling older than its file is left alone, as is one that leads out of the directory; a
  // file without siblings does not vary.
  WriteFile(web_ / "b.css", "b{}");
  WriteFile(web_ / "b.css.gz", "stale gzip");
  // b.css was written just now, so a sibling dated 2023 is older than its file.
  SetMTime(web_ / "b.css.gz", kMTime);
  // The secret file is newer than a.txt, which is dated 2023, so age does not rule this sibling
  // out; where the link leads does.
  fs::create_symlink("../secret.txt", web_ / "a.txt.gz");
  // Written after img.png, so it is not stale either; files under files/ are sent without looking
  // for siblings.
  WriteFile(web_ / "files" / "img.png.gz", "an upload's neighbour");
  for (const std::string path : {"/b.css", "/a.txt", "/files/img.png"}) {
    SCOPED_TRACE(path);
    auto res = Get(path, {{"Accept-Encoding", "gzip, br"}});
    EXPECT_EQ(res.status, 200);
    EXPECT_FALSE(res.headers.Has("Content-Encoding"));
    EXPECT_FALSE(res.headers.Has("Vary"));
    EXPECT_FALSE(res.headers.Has("Cache-Control"));
    EXPECT_EQ(res.body.find("gzip"), std::string::npos);
    EXPECT_EQ(res.body.find(kSecret), std::string::npos);
  }

  // The page itself is checked on every load, so a new build is seen at once.
  WriteFile(web_ / "index.html.gz", "gzip page");
  // Makes the page clearly older than its compressed copy. No earlier request in this test asked
  // for the page, which matters because the clock stands still here and a cached answer would hide
  // the new sibling.
  SetMTime(web_ / "index.html", kMTime);
  for (const std::string path : {"/", "/index.html"}) {
    auto res = Get(path, {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(res.headers.Get("Cache-Control"), "no-cache") << path;
    EXPECT_EQ(res.body, "gzip page") << path;
    EXPECT_EQ(res.headers.Get("Content-Type"), "text/html; charset=utf-8") << path;
  }
}

TEST(StaticFilesMapping, AcceptedQualityAndCacheControl) {
  struct Quality {
    std::string_view header, coding;
    double quality;
  };
  // An entry naming the coding outranks "*", whatever the order: "gzip;q=0, *" gives 0 for gzip,
  // while "*;q=0.3, br;q=1" gives it 0.3. A malformed quality also counts as 0, including one with
  // more than three decimals such as 0.1234.
  for (const Quality& c : std::initializer_list<Quality>{{"gzip", "gzip", 1},
                                                         {" gzip ; q=0.25 , br", "gzip", 0.25},
                                                         {"gzip;Q=0.5", "gzip", 0.5},
                                                         {"br", "gzip", 0},
                                                         {"*;q=0.3, br;q=1", "gzip", 0.3},
                                                         {"gzip;q=0, *", "gzip", 0},
                                                         {"gzip;q=1.000", "gzip", 1},
                                                         {"gzip;q=1.5", "gzip", 0},
                                                         {"gzip;q=0.1234", "gzip", 0},
                                                         {"gzip;q=", "gzip", 0},
                                                         {"gzipx", "gzip", 0},
                                                         {",,,", "gzip", 0}}) {
    EXPECT_DOUBLE_EQ(AcceptedQuality(c.header, c.coding), c.quality) << c.header;
  }
  struct Lifetime {
    std::string_view path, cache_control;
  };
  // The long lifetime needs both the assets/ directory and an eight-character hash before the
  // extension. The hash may itself contain a dash: in index-CN-9NFN0.css it is CN-9NFN0, so
  // cutting at the last dash would leave just five characters. An empty result stands for sending
  // no Cache-Control header.
  for (const Lifetime& c : std::initializer_list<Lifetime>{
           {"assets/index-65lgDW4M.js", "public, max-age=31536000, immutable"},
           {"assets/jsQR-B3IkTkvc.js", "public, max-age=31536000, immutable"},
           {"assets/index-CN-9NFN0.css", "public, max-age=31536000, immutable"},
           {"assets/logo.svg", ""},
           {"assets/index-short.js", ""},
           {"index-65lgDW4M.js", ""},
           {"index.html", "no-cache"},
           {"sub/index.html", "no-cache"},
           {"a.txt", ""}}) {
    EXPECT_EQ(CacheControlFor(c.path), c.cache_control) << c.path;
  }
}

TEST(StaticFilesMapping, RequestPathToRelativePath) {
  struct Case {
    std::string_view path;
    std::optional<std::string> relative;
  };
  // An empty relative path is a valid result meaning the web directory itself, whereas nullopt
  // means refused. Decoding comes before splitting, so a%2Fb becomes two segments and %2e%2e is
  // caught as "..". Three dots are an ordinary name.
  const Case cases[] = {
      {"/", ""},
      {"/a/b.txt", "a/b.txt"},
      {"//a///b/./c", "a/b/c"},
      {"/a%2Fb", "a/b"},
      {"/a/..", std::nullopt},
      {"/%2e%2e", std::nullopt},
      {"/..%2F", std::nullopt},
      {"/a\\b", std::nullopt},
      {"/a%5Cb", std::nullopt},
      {"/a%00", std::nullopt},
      {"a.txt", std::nullopt},
      {"", std::nullopt},
      {"/...", "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(MapRequestPath(c.path), c.relative) << c.path;
}

TEST(StaticFilesMapping, HTTPDates) {
  EXPECT_EQ(FormatHTTPDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(ParseHTTPDate("Tue, 07 Mar 2023 15:05:09 GMT"), kMTime);
  // Each string breaks the valid date above in one place: the month name, the zone, the two-digit
  // day, the hour range.
  for (std::string_view bad : {"Tue, 07 Foo 2023 15:05:09 GMT", "Tue, 07 Mar 2023 15:05:09 UTC",
                               "Tue, 7 Mar 2023 15:05:09 GMT", "Tue, 07 Mar 2023 25:05:09 GMT"}) {
    EXPECT_EQ(ParseHTTPDate(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace nookery::server
