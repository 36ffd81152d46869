#pragma once
// The archive's container, read and written in this process: a gzip stream of POSIX tar blocks.
// The writer makes plain files only (names over 100 bytes as GNU long-name entries). The reader
// hands out headers and contents exactly as stored, checks each header's checksum, and leaves
// every judgement about names and kinds to its caller; it never touches the disk. The stream's
// own checksum is checked at its end, so damage that inflates to other bytes is an error by the
// time the last entry is read (the manifest's checksums catch it member by member).

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"

namespace nookery::services::backup {

class TarGzWriter {
 public:
  // Creates `path` (mode 0600); it must not exist.
  static Result<std::unique_ptr<TarGzWriter>> Create(const std::filesystem::path& path);
  ~TarGzWriter();
  TarGzWriter(const TarGzWriter&) = delete;
  TarGzWriter& operator=(const TarGzWriter&) = delete;

  MaybeError AddBytes(std::string_view name, std::string_view content);
  // Exactly `size` bytes of the file at `from`; a file that turns out shorter or longer is an error.
  MaybeError AddFile(std::string_view name, const std::filesystem::path& from, uint64_t size);
  // The end-of-archive blocks, the gzip trailer, then fsync and close.
  MaybeError Finish();

 private:
  TarGzWriter() = default;
  MaybeError Header(std::string_view name, char type, uint64_t size);
  MaybeError Write(const char* data, size_t size);
  MaybeError Deflate(int flush);

  int fd_ = -1;
  z_stream zs_{};
  bool zs_open_ = false;
  std::vector<unsigned char> out_;
  std::string path_;
};

struct TarEntry {
  std::string name;  // as stored, a long name resolved
  char type = '0';   // the header's type flag ('0' for the old '\0')
  uint64_t size = 0;
};

class TarGzReader {
 public:
  // Returns how many bytes it put into the buffer, 0 at the end of the input.
  using Source = std::function<Result<size_t>(char* into, size_t capacity)>;
  explicit TarGzReader(Source source);
  ~TarGzReader();
  TarGzReader(const TarGzReader&) = delete;
  TarGzReader& operator=(const TarGzReader&) = delete;

  // The next entry; nothing at the end of the archive. Whatever of the entry before was not read
  // is skipped. Errors say what is wrong with the input ("not gzip data", "a header's checksum ...").
  Result<std::optional<TarEntry>> Next();
  // Up to `capacity` bytes of the current entry's content; 0 once it is all read.
  Result<size_t> Read(char* into, size_t capacity);

 private:
  // Exactly `size` bytes of the tar stream, or an error ("it ends early").
  MaybeError ReadExactly(char* into, size_t size);
  Result<size_t> Inflate(char* into, size_t capacity);
  MaybeError Skip(uint64_t size);

  Source source_;
  z_stream zs_{};
  bool zs_open_ = false;
  bool input_done_ = false;
  bool stream_end_ = false;
  std::vector<unsigned char> in_;
  uint64_t left_ = 0;      // content of the current entry not read yet
  uint64_t padding_ = 0;   // up to its next block
};

}  // namespace nookery::services::backup
