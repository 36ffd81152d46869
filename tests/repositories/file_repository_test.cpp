// The file store, below "../../web" of the working directory.

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/repositories/file_repository.hpp"

// Uploads name only the fields a case is about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace nookery::repositories {
namespace {

namespace fs = std::filesystem;

class FileRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nookery-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "run" / "bin");
    fs::create_directories(root_ / "web" / "files");
    old_cwd_ = fs::current_path();
    fs::current_path(root_ / "run" / "bin");
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }

  std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Names in the files directory, to see that no temporary file is left behind.
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / "web" / "files")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  fs::path old_cwd_;
  FileRepository files;
};

TEST_F(FileRepositoryTest, SaveWritesAndReplaces) {
  std::string binary("\x00\xff\x89PNG\r\n", 7);
  ASSERT_FALSE(files.Save({.filename = "a.jpg", .content = "old"}, "/files/a.jpg"));
  ASSERT_FALSE(files.Save({.filename = "a.jpg", .content = binary}, "/files/a.jpg"));
  EXPECT_EQ(Read(root_ / "web" / "files" / "a.jpg"), binary);
  ASSERT_FALSE(files.Save({.filename = "e", .content = ""}, "/files/empty"));
  EXPECT_EQ(Read(root_ / "web" / "files" / "empty"), "");
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a.jpg", "empty"}));

  // 0666 before the creation mask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st{};
  ASSERT_EQ(::stat((root_ / "web" / "files" / "a.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// The temporary file must not make a long name fail that the file system takes as it is.
TEST_F(FileRepositoryTest, SaveTakesTheLongestNameTheFileSystemTakes) {
  const std::string name = "2023-03-07-15-05-09_q7ZKa0fLm3." + std::string(NAME_MAX - 31, 'j');
  ASSERT_EQ(name.size(), static_cast<size_t>(NAME_MAX));
  auto err = files.Save({.content = "x"}, "/files/" + name);
  ASSERT_FALSE(err) << err->message();
  EXPECT_EQ(Read(root_ / "web" / "files" / name), "x");
  EXPECT_EQ(Listing(), std::vector<std::string>{name});
}

TEST_F(FileRepositoryTest, SaveNeedsTheDirectory) {
  fs::remove_all(root_ / "web" / "files");
  auto err = files.Save({.filename = "a.jpg", .content = "x"}, "/files/a.jpg");
  ASSERT_TRUE(err);
  // The reason reaches the caller (and the client of a 500); where on the server only the log.
  EXPECT_EQ(err->message(), "file store: open failed: No such file or directory");
  EXPECT_FALSE(fs::exists(root_ / "web" / "files"));
}

TEST_F(FileRepositoryTest, SaveOntoADirectoryFailsAndLeavesNothing) {
  fs::create_directories(root_ / "web" / "files" / "taken");
  EXPECT_TRUE(files.Save({.filename = "x", .content = "x"}, "/files/taken"));
  EXPECT_EQ(Listing(), std::vector<std::string>{"taken"});
}

// A reader sees either the old bytes or the new ones, never a mixture or a short file.
TEST_F(FileRepositoryTest, ReadersNeverSeeHalfAFile) {
  const std::string a(1 << 20, 'a');
  const std::string b(1 << 20, 'b');
  ASSERT_FALSE(files.Save({.content = a}, "/files/big"));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(files.Save({.content = i % 2 ? a : b}, "/files/big"));
    done = true;
  });
  int reads = 0;
  while (!done || reads == 0) {
    std::string got = Read(root_ / "web" / "files" / "big");
    ASSERT_TRUE(got == a || got == b) << "read " << got.size() << " bytes";
    ++reads;
  }
  writer.join();
}

TEST_F(FileRepositoryTest, Delete) {
  ASSERT_FALSE(files.Save({.content = "x"}, "/files/a.jpg"));
  ASSERT_FALSE(files.Delete("/files/a.jpg"));
  EXPECT_FALSE(fs::exists(root_ / "web" / "files" / "a.jpg"));
  // Already gone is no error.
  EXPECT_FALSE(files.Delete("/files/a.jpg"));
  // A directory goes with what it holds.
  fs::create_directories(root_ / "web" / "files" / "dir" / "sub");
  std::ofstream(root_ / "web" / "files" / "dir" / "sub" / "f") << "x";
  ASSERT_FALSE(files.Delete("/files/dir"));
  EXPECT_FALSE(fs::exists(root_ / "web" / "files" / "dir"));
  EXPECT_TRUE(fs::exists(root_ / "web" / "files"));
}

}  // namespace
}  // namespace nookery::repositories
