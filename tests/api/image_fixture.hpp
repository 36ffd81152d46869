/*
 * Builds multipart upload bodies and gives each test its own service harness with one user, whose
 * bearer token goes out with the requests. Tests set up state through SQL and direct file writes,
 * act through Upload or Call, then compare the reply with the rows and the files. SetUp has to run
 * before the database, file and request helpers, because they all go through the one harness it
 * creates.
 */
#pragma once
// Shared by the image and deletion tests: the service harness with a logged-in user, rows written
// straight into the tables, image files on disk, and a multipart body builder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/harness/service_harness.hpp"
#include "tests/support/seed.hpp"

namespace nookery::api::testing {

using nookery::testing::HeaderList;
using nookery::testing::HttpReply;
using nookery::testing::Seed;
using nookery::testing::ServiceHarness;

struct UploadFile {
  std::string field = "files";
  std::string filename;
  std::string content;
};

struct MultipartBody {
  std::string content_type;
  std::string body;
};

// Fields come before files, both in the given order, and repeated names are kept, so a test can
// send one field twice. Names, filenames and contents go in unescaped: a backslash in a filename
// travels as it is, and a content must not hold the boundary line itself.
inline MultipartBody BuildMultipart(const std::vector<std::pair<std::string, std::string>>& fields,
                                    const std::vector<UploadFile>& files) {
  const std::string boundary = "----nookeryTestBoundary7MA4YWxkTrZu0gW";
  std::string body;
  for (const auto& [name, value] : fields) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }
  for (const auto& f : files) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + f.field + "\"; filename=\"" +
            f.filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + f.content + "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return {"multipart/form-data; boundary=" + boundary, body};
}

// Some bytes that are not text, so that a copy that mangles binary data shows.
inline std::string BinaryContent(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // The low byte of each draw is kept, so the same n and seed give the same bytes on every run.
  for (char& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

class ImageApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<ServiceHarness>();
    std::random_device rd;
    token_ = service_->CreateUser("owner", "pw-" + std::to_string(rd()) + std::to_string(rd()));
  }
  void TearDown() override { service_.reset(); }

  ServiceHarness& service() { return *service_; }
  std::filesystem::path files_dir() const { return service_->web_dir() / "files"; }

  // Trimmed output of one statement (unaligned, "|" between columns, one row a line).
  std::string Sql(const std::string& sql) const {
    std::string out = service_->Psql(sql);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  // The statement must give a row, since stoll throws on empty text. Without a newline, find
  // returns npos and substr keeps the whole output, so a plain SELECT works as well.
  int64_t SqlId(const std::string& sql) const {
    std::string out = Sql(sql);
    // psql adds a status line ("INSERT 0 1") after the RETURNING row.
    return std::stoll(out.substr(0, out.find('\n')));
  }
  int64_t Count(const std::string& table, const std::string& where = "true") const {
    return std::stoll(Sql("SELECT count(*) FROM " + table + " WHERE " + where));
  }

  Seed seed() const { return Seed(service_->dbname()); }
  int64_t AddPlace(const std::string& title, std::optional<int64_t> parent = std::nullopt) {
    return seed().Place(title, parent);
  }
  int64_t AddThing(const std::string& title, int64_t place_id) { return seed().Thing(place_id, title); }
  int64_t AddTag(const std::string& title) { return seed().Tag(title); }
  void Attach(int64_t thing_id, int64_t tag_id) { seed().Attach(thing_id, tag_id); }
  void AddReminder(int64_t thing_id) { seed().Reminder(thing_id, "now() + interval '1 day'"); }
  // An image row of the given table ("place_image" or "thing_image") and, when asked, its file.
  int64_t AddImage(const std::string& table, int64_t owner_id, const std::string& name, bool with_file = true,
                   const std::string& created_at = "now()") {
    // A table name other than "place_image" gets the thing_id column. The created_at text is
    // pasted in as an SQL expression, so a fixed time must bring its own single quotes, while
    // now() goes without.
    const std::string owner = table == "place_image" ? "place_id" : "thing_id";
    if (with_file) WriteFile(name, "image " + name);
    return SqlId("INSERT INTO " + table + " (" + owner + ", image, created_at) VALUES (" + std::to_string(owner_id) +
                 ", '/files/" + name + "', " + created_at + ") RETURNING id");
  }
  void WriteFile(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the caller sends a request.
    std::ofstream(files_dir() / name, std::ios::binary) << content;
  }
  bool FileExists(const std::string& name) const { return std::filesystem::exists(files_dir() / name); }
  std::size_t FilesOnDisk() const {
    std::size_t n = 0;
    // Counts the direct entries of the directory, subdirectories included, and throws if the
    // directory is missing.
    for (const auto& entry : std::filesystem::directory_iterator(files_dir())) {
      (void)entry;
      ++n;
    }
    return n;
  }
  // A file that cannot be opened reads as an empty string, so comparing with non-empty content
  // also catches a missing file.
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  HttpReply Upload(const MultipartBody& form, const HeaderList& extra = {}) {
    HeaderList headers = extra;
    headers.emplace_back("Content-Type", form.content_type);
    headers.emplace_back("Authorization", "Bearer " + token_);
    return service_->Request("POST", "/api/v1/images", form.body, headers);
  }
  HttpReply Call(std::string_view method, std::string_view target, const HeaderList& extra = {}) {
    HeaderList headers = extra;
    headers.emplace_back("Authorization", "Bearer " + token_);
    return service_->Request(method, target, {}, headers);
  }

  std::unique_ptr<ServiceHarness> service_;
  std::string token_;
};

}  // namespace nookery::api::testing
