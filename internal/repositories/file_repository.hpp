#pragma once
// Uploaded image files below the web directory (fileRepository). Holds no state.

#include <string_view>

#include "internal/interfaces/repositories.hpp"

namespace nookery::repositories {

// The web directory, relative to the process's working directory; the HTTP application serves
// the same directory, so a file saved under /files/x is downloadable at that URL path.
inline constexpr std::string_view kWebDirectory = "../../web";

// A save writes "<dir>/.upload-<16 hex digits>.tmp" first and renames it into place; a crash may
// leave such a file behind.
inline constexpr std::string_view kTemporaryPrefix = ".upload-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";

class fileRepository final : public interfaces::FileRepository {
 public:
  MaybeError Save(const interfaces::UploadedFile& file, std::string_view path) const override;
  MaybeError Delete(std::string_view path) const override;
};

}  // namespace nookery::repositories
