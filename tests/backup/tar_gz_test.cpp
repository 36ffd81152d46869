// The archive container against GNU tar, the peer every operator has: what we write, tar lists
// and unpacks byte for byte (long names included); what tar writes, we read; a damaged stream is
// an error by the end of reading, whatever it damaged.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "internal/services/backup/tar_gz.hpp"

namespace fs = std::filesystem;
using nookery::services::backup::TarGzReader;
using nookery::services::backup::TarGzWriter;

namespace {

// Binary mode keeps the bytes unchanged. A file that cannot be opened reads as an empty string.
std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs tar without a shell, so names with spaces or non-ASCII letters need no quoting. args[0] is
// the program's own name. Gives tar's exit status, 101 when it could not be executed, or -1 when
// it did not exit normally.
int Tar(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv("/usr/bin/tar", argv.data());
    // _exit, not exit: the child must not run the test process's exit handlers or flush its copied
    // buffers.
    _exit(101);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every member of the archive at `path`, with its content, as our reader gives them.
std::map<std::string, std::string> ReadAll(const fs::path& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  // At the end of the file a short read still reports its bytes through gcount; the call after it
  // reports 0, which tells the reader that the input is over.
  TarGzReader reader([&](char* into, size_t capacity) -> nookery::Result<size_t> {
    in.read(into, static_cast<std::streamsize>(capacity));
    return static_cast<size_t>(in.gcount());
  });
  std::map<std::string, std::string> members;
  for (;;) {
    auto entry = reader.Next();
    if (!entry) {
      *error = entry.error().message();
      return members;
    }
    // Two levels: a failed result is damage, an empty optional inside a good one is the end of the
    // archive.
    if (!*entry) return members;
    if ((*entry)->type != '0') continue;
    std::string content;
    char buffer[4096];
    for (;;) {
      auto n = reader.Read(buffer, sizeof buffer);
      if (!n) {
        *error = n.error().message();
        return members;
      }
      if (*n == 0) break;
      content.append(buffer, *n);
    }
    // Stored only once Read has returned 0, so a member that fails halfway is left out of the map.
    members[(*entry)->name] = content;
  }
}

class TarGzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the string must be writable and afterwards holds the
    // real path.
    std::string pattern = (fs::temp_directory_path() / "nookery-tar-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Sizes around tar's 512-byte blocks: nothing, exactly one block, and 70001 bytes, which leave 369
// in the last block. The long name has 6 + 150 + 1 + 120 + 4 = 281 bytes.
const std::map<std::string, std::string> kMembers = {
    {"manifest.json", "{}\n"},
    {"data/empty.copy", ""},
    {"data/block.copy", std::string(512, 'x')},
    {"files/" + std::string(150, 'n') + "/" + std::string(120, 'm') + ".jpg", std::string(70001, '\x7f')},
    {"files/Фото «1».png", std::string(3, '\0')},
};

TEST_F(TarGzTest, WhatWeWriteGnuTarReadsAndWeReadBack) {
  const fs::path archive = dir_ / "out.tar.gz";
  auto writer = TarGzWriter::Create(archive);
  ASSERT_TRUE(writer) << writer.error().message();
  for (const auto& [name, content] : kMembers) {
    fs::path source = dir_ / "source";
    // The temporary stream closes at the end of the statement, so the content is on file before
    // AddFile opens it.
    std::ofstream(source, std::ios::binary) << content;
    // The returned value is true on failure, hence ASSERT_FALSE.
    ASSERT_FALSE((*writer)->AddFile(name, source, content.size()));
  }
  ASSERT_FALSE((*writer)->Finish());
  EXPECT_FALSE(TarGzWriter::Create(archive)) << "an archive is never overwritten";

  fs::create_directories(dir_ / "unpacked");
  ASSERT_EQ(Tar({"tar", "-xzf", archive.string(), "-C", (dir_ / "unpacked").string()}), 0);
  for (const auto& [name, content] : kMembers) EXPECT_EQ(FileText(dir_ / "unpacked" / name), content) << name;

  std::string error;
  EXPECT_EQ(ReadAll(archive, &error), kMembers);
  EXPECT_EQ(error, "");
}

TEST_F(TarGzTest, WhatGnuTarWritesWeRead) {
  for (const auto& [name, content] : kMembers) {
    fs::create_directories((dir_ / "tree" / name).parent_path());
    std::ofstream(dir_ / "tree" / name, std::ios::binary) << content;
  }
  for (std::string format : {"gnu", "ustar"}) {
    SCOPED_TRACE(format);
    const fs::path archive = dir_ / (format + ".tar.gz");
    // ustar cannot hold the longest name; it keeps the others in name and prefix.
    std::vector<std::string> args = {"tar", "--format=" + format, "-czf", archive.string(), "-C", (dir_ / "tree").string()};
    std::map<std::string, std::string> expected;
    for (const auto& [name, content] : kMembers) {
      if (format == "ustar" && name.size() > 255) continue;
      // Files are named one by one, not by their directory, so tar adds no directory entries.
      args.push_back(name);
      expected[name] = content;
    }
    ASSERT_EQ(Tar(args), 0);
    std::string error;
    EXPECT_EQ(ReadAll(archive, &error), expected);
    EXPECT_EQ(error, "");
  }
}

TEST_F(TarGzTest, DamageIsAnErrorByTheEnd) {
  const fs::path archive = dir_ / "good.tar.gz";
  auto writer = TarGzWriter::Create(archive);
  ASSERT_TRUE(writer);
  // Bytes that do not compress, so that a change in the middle of the stream changes them.
  std::string photo(100000, '\0');
  unsigned state = 1;
  // Unsigned arithmetic wraps, and the fixed seed gives the same bytes on every run. The top byte
  // is taken because the low bits of such a generator repeat quickly: the first state, 1103527590,
  // gives 65.
  for (char& c : photo) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  ASSERT_FALSE((*writer)->AddBytes("files/a.bin", photo));
  ASSERT_FALSE((*writer)->Finish());
  const std::string good = FileText(archive);
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  std::string flipped = good;
  flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x40);
  std::string trailer = good;
  // A gzip stream ends with four CRC bytes and four length bytes, so the sixth from the end is the
  // CRC's third.
  trailer[trailer.size() - 6] = static_cast<char>(trailer[trailer.size() - 6] ^ 1);  // the stream's CRC
  const std::vector<Case> cases = {
      {"cut short", good.substr(0, good.size() - 20), "ends early"},
      {"a flipped bit in a photo", flipped, "damaged"},
      {"a wrong checksum at the end", trailer, "damaged"},
      {"no gzip at all", std::string(600, 'z'), "not gzip data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir_ / "bad.tar.gz", std::ios::binary | std::ios::trunc) << c.bytes;
    std::string error;
    // The members are ignored: some may be read before the damage shows, and only the error
    // counts.
    ReadAll(dir_ / "bad.tar.gz", &error);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
