// Upload bodies: any bytes must give a form or an error, and what is read must stay inside the body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/multipart/multipart.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace mp = nookery::multipart;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line plays the content type, so the fuzzer can vary the boundary too.
  std::size_t eol = input.find('\n');
  std::string_view content_type = "multipart/form-data; boundary=xYz";
  std::string_view body = input;
  if (eol != std::string_view::npos && input.starts_with("multipart")) {
    content_type = input.substr(0, eol);
    body = input.substr(eol + 1);
  }
  mp::Limits limits;
  limits.max_parts = 64;
  limits.max_header_bytes = 512;
  auto form = mp::ReadForm(content_type, body, limits);
  if (!form) return 0;
  std::size_t total = 0;
  for (const auto& f : form->files()) {
    if (f.filename.empty() || f.filename.find_first_of("/\\") != std::string::npos) __builtin_trap();
    total += f.content.size();
  }
  for (const auto& [name, value] : form->values()) total += value.size();
  if (total > body.size()) __builtin_trap();
  if (form->files().size() + form->values().size() > limits.max_parts) __builtin_trap();
  (void)form->Value("place_id");
  return 0;
}
