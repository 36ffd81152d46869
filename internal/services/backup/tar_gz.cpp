/*
 * Turns named byte strings and files into a gzip-compressed tar stream on disk, and such a stream
 * back into entries. On the way out, headers, contents and zero padding pass through Write into
 * Deflate, which empties the compressor into the descriptor; members are added one after another,
 * and Finish then closes the archive. On the way in, Inflate pulls compressed bytes from the
 * source, ReadExactly makes whole pieces of them, and Next parses headers. Next and Read share the
 * count of content and padding still ahead, which keeps the reader aligned on block boundaries.
 */
#include "internal/services/backup/tar_gz.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace nookery::services::backup {

namespace {

constexpr size_t kBlock = 512;
// Size of the buffers for compressed output, compressed input and file reads.
constexpr size_t kChunk = 1 << 16;
// A long name longer than any path a file system takes is no name.
constexpr uint64_t kMaxLongName = 4096;
// What may follow the end-of-archive blocks inside the gzip stream (tar pads to its record size).
constexpr uint64_t kMaxTrailer = 1 << 20;

std::string SystemText() { return std::strerror(errno); }

// Fills from the lowest digit backwards, with leading zeros: width 8 and value 0600 give "0000600"
// and the NUL. Higher digits that do not fit are dropped, so the caller must keep the value in
// range.
void Octal(char* field, size_t width, uint64_t value) {
  // width - 1 digits and a NUL, as tar writes them.
  for (size_t i = width - 1; i-- > 0;) {
    field[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  field[width - 1] = '\0';
}

unsigned Checksum(const unsigned char* block) {
  unsigned sum = 0;
  // The checksum's own eight bytes count as spaces, so the sum is the same before the field is
  // filled in and after. An all-zero block gives 8 * 32 = 256.
  for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : block[i];
  return sum;
}

std::optional<uint64_t> ParseNumber(const unsigned char* field, size_t width) {
  if (field[0] & 0x80) {
    // GNU base-256: big-endian, the top bit of the first byte marks it; negative sizes are nonsense.
    if (field[0] == 0xff) return std::nullopt;
    uint64_t value = field[0] & 0x7f;
    for (size_t i = 1; i < width; ++i) {
      // Tested before the shift, which would otherwise push high bits out unnoticed. Final bytes
      // 0x02 0x00 after zeros give 512.
      if (value > (UINT64_MAX >> 8)) return std::nullopt;
      value = (value << 8) | field[i];
    }
    return value;
  }
  size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  uint64_t value = 0;
  bool any = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    // The same test for three bits a digit; "0000644" comes out as 420.
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = (value << 3) | static_cast<uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < width; ++i) {
    // After the digits only spaces and NULs may follow, so "12x" is refused rather than read as
    // 10.
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  }
  // A blank field is no number, not zero.
  if (!any) return std::nullopt;
  return value;
}

std::string FieldText(const unsigned char* field, size_t width) {
  const auto* end = static_cast<const unsigned char*>(std::memchr(field, 0, width));
  // A name that fills its field has no NUL after it; then the whole width is the text.
  return std::string(reinterpret_cast<const char*>(field), end == nullptr ? width : static_cast<size_t>(end - field));
}

}  // namespace

// ---- writer -----------------------------------------------------------------------------------

Result<std::unique_ptr<TarGzWriter>> TarGzWriter::Create(const std::filesystem::path& path) {
  std::unique_ptr<TarGzWriter> writer(new TarGzWriter());
  writer->path_ = path.string();
  // O_EXCL makes an existing file an error instead of overwriting it. On a later failure the
  // destructor closes the descriptor, but the file stays on disk.
  writer->fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (writer->fd_ < 0) return std::unexpected(Error("cannot write " + path.string() + ": " + SystemText()));
  // Photos hardly compress: a quick level costs little and still shrinks the data files.
  if (deflateInit2(&writer->zs_, 3, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(Error("cannot start the compression"));
  }
  // Set only once deflateInit2 has succeeded, since the destructor calls deflateEnd on the
  // strength of it.
  writer->zs_open_ = true;
  writer->out_.resize(kChunk);
  return writer;
}

TarGzWriter::~TarGzWriter() {
  // Only releases resources: an archive dropped before Finish lacks its end blocks and the gzip
  // trailer.
  if (zs_open_) deflateEnd(&zs_);
  if (fd_ >= 0) ::close(fd_);
}

MaybeError TarGzWriter::Deflate(int flush) {
  for (;;) {
    zs_.next_out = out_.data();
    zs_.avail_out = static_cast<uInt>(out_.size());
    int rc = deflate(&zs_, flush);
    // Z_BUF_ERROR is let through: it only means there was nothing to do, as after a write of zero
    // bytes.
    if (rc == Z_STREAM_ERROR) return Error("compression failed");
    size_t have = out_.size() - zs_.avail_out;
    // write may take only part of the buffer, so it goes on from where the last call stopped.
    for (size_t done = 0; done < have;) {
      ssize_t n = ::write(fd_, out_.data() + done, have - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error("cannot write " + path_ + ": " + SystemText());
      done += static_cast<size_t>(n);
    }
    // Without a flush, room left in the output means all input was taken in. Z_FINISH must go on
    // until zlib reports the stream's end, however many buffers that takes.
    if (flush == Z_FINISH ? rc == Z_STREAM_END : zs_.avail_out != 0) return std::nullopt;
  }
}

MaybeError TarGzWriter::Write(const char* data, size_t size) {
  zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  zs_.avail_in = static_cast<uInt>(size);
  auto e = Deflate(Z_NO_FLUSH);
  // Deflate has consumed the input by now unless it failed; the caller's buffer must not stay
  // referenced after this returns.
  zs_.next_in = nullptr;
  zs_.avail_in = 0;
  return e;
}

MaybeError TarGzWriter::Header(std::string_view name, char type, uint64_t size) {
  // The name field has 100 bytes, and a name of up to 99 keeps its NUL. Longer ones go first as
  // the content of an 'L' entry, whose own short name ends the recursion after one step.
  if (name.size() >= 100) {
    std::string long_name(name);
    long_name.push_back('\0');
    if (auto e = Header("././@LongLink", 'L', long_name.size())) return e;
    if (auto e = Write(long_name.data(), long_name.size())) return e;
    // The outer remainder turns a full block of padding into none. A 100-byte name plus its NUL is
    // 101 bytes and needs 411 more.
    const std::string pad((kBlock - long_name.size() % kBlock) % kBlock, '\0');
    if (auto e = Write(pad.data(), pad.size())) return e;
    // The real header carries a cut name; Next puts the long one in its place.
    name = name.substr(0, 99);
  }
  unsigned char block[kBlock] = {};
  std::memcpy(block, name.data(), name.size());
  Octal(reinterpret_cast<char*>(block + 100), 8, type == '5' ? 0700 : 0600);
  Octal(reinterpret_cast<char*>(block + 108), 8, 0);
  Octal(reinterpret_cast<char*>(block + 116), 8, 0);
  // Eleven octal digits hold sizes below 8^11 = 2^33, which is 8 GiB.
  if (size < (uint64_t{1} << 33)) {
    Octal(reinterpret_cast<char*>(block + 124), 12, size);
  } else {
    // Larger sizes go in the base-256 form that ParseNumber reads, lowest byte last. Exactly 8 GiB
    // puts 0x02 in block[131] and leaves the bytes after it zero.
    block[124] = 0x80;
    for (int i = 11; i > 0; --i, size >>= 8) block[124 + i] = static_cast<unsigned char>(size & 0xff);
  }
  Octal(reinterpret_cast<char*>(block + 136), 12, static_cast<uint64_t>(std::time(nullptr)));
  block[156] = static_cast<unsigned char>(type);
  std::memcpy(block + 257, "ustar  ", 8);  // the GNU magic and version
  std::memcpy(block + 265, "root", 4);
  std::memcpy(block + 297, "root", 4);
  char sum[8];
  // Must come after every other field is set. Six digits are enough, as 512 * 255 = 130560 is
  // below 8^6; a NUL and a space complete the field.
  Octal(sum, 7, Checksum(block));
  std::memcpy(block + 148, sum, 7);
  block[155] = ' ';
  return Write(reinterpret_cast<const char*>(block), kBlock);
}

MaybeError TarGzWriter::AddBytes(std::string_view name, std::string_view content) {
  if (auto e = Header(name, '0', content.size())) return e;
  if (auto e = Write(content.data(), content.size())) return e;
  const std::string pad((kBlock - content.size() % kBlock) % kBlock, '\0');
  return Write(pad.data(), pad.size());
}

MaybeError TarGzWriter::AddFile(std::string_view name, const std::filesystem::path& from, uint64_t size) {
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link.
  int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Error("cannot read " + from.string() + ": " + SystemText());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The size goes into the stream ahead of the content and cannot be corrected later, hence the
  // strict checks against it below.
  if (auto e = Header(name, '0', size)) return e;
  std::vector<char> buffer(kChunk);
  uint64_t done = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error("cannot read " + from.string() + ": " + SystemText());
    if (n == 0) break;
    // Checked before writing, so no more than the announced size goes into the entry.
    if (done + static_cast<uint64_t>(n) > size) return Error(from.string() + " grew while it was archived");
    if (auto e = Write(buffer.data(), static_cast<size_t>(n))) return e;
    done += static_cast<uint64_t>(n);
  }
  if (done != size) return Error(from.string() + " shrank while it was archived");
  const std::string pad((kBlock - size % kBlock) % kBlock, '\0');
  return Write(pad.data(), pad.size());
}

MaybeError TarGzWriter::Finish() {
  // Two zero blocks mark the end of a tar archive.
  const std::string end(2 * kBlock, '\0');
  if (auto e = Write(end.data(), end.size())) return e;
  if (auto e = Deflate(Z_FINISH)) return e;
  if (::fsync(fd_) != 0) return Error("cannot write " + path_ + ": " + SystemText());
  int fd = fd_;
  // Cleared before the close, so that the destructor does not close the same number again even if
  // this close fails.
  fd_ = -1;
  if (::close(fd) != 0) return Error("cannot write " + path_ + ": " + SystemText());
  return std::nullopt;
}

// ---- reader -----------------------------------------------------------------------------------

TarGzReader::TarGzReader(Source source) : source_(std::move(source)) {
  // A constructor cannot return an error, so a failed start is kept here and reported by the first
  // Inflate that is called.
  zs_open_ = inflateInit2(&zs_, 15 + 16) == Z_OK;
  in_.resize(kChunk);
}

TarGzReader::~TarGzReader() {
  if (zs_open_) inflateEnd(&zs_);
}

Result<size_t> TarGzReader::Inflate(char* into, size_t capacity) {
  if (!zs_open_) return std::unexpected(Error("out of memory"));
  // For a nonzero capacity, 0 therefore means the gzip stream has ended.
  if (stream_end_ || capacity == 0) return 0;
  zs_.next_out = reinterpret_cast<Bytef*>(into);
  zs_.avail_out = static_cast<uInt>(std::min<size_t>(capacity, UINT32_MAX));
  // Goes round until at least one byte has come out; the result may still be less than asked for,
  // which ReadExactly makes up.
  while (zs_.avail_out == static_cast<uInt>(std::min<size_t>(capacity, UINT32_MAX))) {
    if (zs_.avail_in == 0 && !input_done_) {
      auto n = source_(reinterpret_cast<char*>(in_.data()), in_.size());
      if (!n) return std::unexpected(n.error());
      // Remembered so that the source is not asked again after its end.
      if (*n == 0) input_done_ = true;
      zs_.next_in = in_.data();
      zs_.avail_in = static_cast<uInt>(*n);
    }
    int rc = inflate(&zs_, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      stream_end_ = true;
      break;
    }
    // zlib wants more input and there is none. The same code with input still to come is harmless:
    // the next round fetches it.
    if (rc == Z_BUF_ERROR && input_done_ && zs_.avail_in == 0) return std::unexpected(Error("it ends early"));
    if (rc == Z_DATA_ERROR) {
      const bool header = zs_.total_out == 0 && zs_.msg != nullptr && std::strcmp(zs_.msg, "incorrect header check") == 0;
      return std::unexpected(Error(header ? "it is not gzip data" : "its compressed data is damaged"));
    }
    if (rc == Z_MEM_ERROR) return std::unexpected(Error("out of memory"));
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(Error("its compressed data is damaged"));
  }
  return static_cast<size_t>(zs_.next_out - reinterpret_cast<Bytef*>(into));
}

MaybeError TarGzReader::ReadExactly(char* into, size_t size) {
  while (size > 0) {
    auto n = Inflate(into, size);
    if (!n) return n.error();
    if (*n == 0) return Error("it ends early");
    into += *n;
    size -= *n;
  }
  return std::nullopt;
}

MaybeError TarGzReader::Skip(uint64_t size) {
  char buffer[8192];
  while (size > 0) {
    // Compressed data cannot be jumped over, so skipped bytes are inflated into a scratch buffer
    // piece by piece.
    size_t step = static_cast<size_t>(std::min<uint64_t>(size, sizeof buffer));
    if (auto e = ReadExactly(buffer, step)) return e;
    size -= step;
  }
  return std::nullopt;
}

Result<std::optional<TarEntry>> TarGzReader::Next() {
  if (auto e = Skip(left_ + padding_)) return std::unexpected(*e);
  left_ = padding_ = 0;
  std::optional<std::string> long_name;
  for (;;) {
    unsigned char block[kBlock];
    if (auto e = ReadExactly(reinterpret_cast<char*>(block), kBlock)) return std::unexpected(*e);
    if (std::all_of(block, block + kBlock, [](unsigned char c) { return c == 0; })) {
      // A long name was read, but the entry it belongs to never came.
      if (long_name) return std::unexpected(Error("it ends inside an entry"));
      // The end. What follows inside the stream is padding; reading it to the end checks the
      // stream's own checksum, which a change anywhere fails.
      char rest[8192];
      uint64_t trailer = 0;
      for (;;) {
        auto n = Inflate(rest, sizeof rest);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        trailer += *n;
        // The limit keeps a stream of endless zeros from being inflated without bound.
        if (trailer > kMaxTrailer || !std::all_of(rest, rest + *n, [](char c) { return c == 0; })) {
          return std::unexpected(Error("it holds data after its end"));
        }
      }
      if (!stream_end_) return std::unexpected(Error("it ends early"));
      return std::optional<TarEntry>();
    }
    auto stored = ParseNumber(block + 148, 8);
    // Checked before any other field of the header is used.
    if (!stored || *stored != Checksum(block)) return std::unexpected(Error("a header's checksum does not match"));
    // Five bytes match both the POSIX and the GNU magic, which differ only after them.
    if (std::memcmp(block + 257, "ustar", 5) != 0) return std::unexpected(Error("it is not a tar archive"));
    auto size = ParseNumber(block + 124, 12);
    if (!size) return std::unexpected(Error("a header has no readable size"));
    TarEntry entry;
    entry.type = block[156] == '\0' ? '0' : static_cast<char>(block[156]);
    entry.size = *size;
    if (entry.type == 'L') {
      // The size is bounded before memory is set aside for it, and two long names in a row are
      // refused.
      if (long_name || entry.size == 0 || entry.size > kMaxLongName) return std::unexpected(Error("a long name is malformed"));
      std::string text(static_cast<size_t>(entry.size), '\0');
      if (auto e = ReadExactly(text.data(), text.size())) return std::unexpected(*e);
      if (auto e = Skip((kBlock - entry.size % kBlock) % kBlock)) return std::unexpected(*e);
      while (!text.empty() && text.back() == '\0') text.pop_back();
      long_name = std::move(text);
      // The next round reads the header this name belongs to.
      continue;
    }
    if (long_name) {
      entry.name = std::move(*long_name);
    } else {
      entry.name = FieldText(block, 100);
      // POSIX ustar keeps the start of a long path in the prefix field; GNU uses it otherwise.
      if (std::memcmp(block + 257, "ustar\0", 6) == 0) {
        std::string prefix = FieldText(block + 345, 155);
        if (!prefix.empty()) entry.name = prefix + "/" + entry.name;
      }
    }
    // Set for Read and for the next call's skip: 700 bytes of content leave 324 of padding.
    left_ = entry.size;
    padding_ = (kBlock - entry.size % kBlock) % kBlock;
    return entry;
  }
}

Result<size_t> TarGzReader::Read(char* into, size_t capacity) {
  // Stops at the entry's end, so padding and the next header are never handed out as content.
  // Before the first Next nothing is left, and the answer is 0.
  size_t step = static_cast<size_t>(std::min<uint64_t>(capacity, left_));
  if (step == 0) return 0;
  if (auto e = ReadExactly(into, step)) return std::unexpected(*e);
  left_ -= step;
  return step;
}

}  // namespace nookery::services::backup
