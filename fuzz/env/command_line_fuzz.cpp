// The command line: arguments separated by NUL bytes. Whatever they are, parsing ends in options
// with a settings path or in an exit with status 0 or 2 and text to show.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "internal/services/env/command_line.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> argv = {"nookery"};
  while (!input.empty()) {
    size_t nul = input.find('\0');
    argv.push_back(input.substr(0, nul));
    input = nul == input.npos ? std::string_view() : input.substr(nul + 1);
  }
  auto parsed = nookery::services::env::ParseCommandLine(argv);
  if (parsed) {
    if (parsed->config_path.empty()) std::abort();
  } else if ((parsed.error().status != 0 && parsed.error().status != 2) || parsed.error().output.empty()) {
    std::abort();
  }
  return 0;
}
