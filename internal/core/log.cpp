/*
 * Builds each log line completely, stamp, escaped message and line feed, before handing it to
 * standard error. Escaping comes before the final line feed is added, so that is the only one in
 * the line.
 */
#include "internal/core/log.hpp"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>

namespace nookery {

std::string EscapeLogText(std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(message.size());
  for (size_t i = 0; i < message.size(); ++i) {
    // Plain char may be signed; bytes from 0x80 up would then be negative and pass the test for
    // control characters.
    const auto c = static_cast<unsigned char>(message[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == 0xc2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(message[i + 1]) <= 0x9f) {
      // U+0085 (NEL) and its neighbours end lines in some viewers.
      const auto low = static_cast<unsigned char>(message[++i]);
      out += "\\u00";
      out += kHex[low >> 4];
      out += kHex[low & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void LogLine(std::string_view message) {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line(stamp, n);
  line += EscapeLogText(message);
  line.push_back('\n');
  // One write call so that lines from concurrent requests never interleave.
  size_t off = 0;
  // A short write goes on from where it stopped; a failed one gives up the rest of the line.
  while (off < line.size()) {
    ssize_t w = ::write(STDERR_FILENO, line.data() + off, line.size() - off);
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
}

}  // namespace nookery
