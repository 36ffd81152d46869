#pragma once
// Uploaded image files below the web directory (FileRepository). Holds no state.

#include <string>
#include <string_view>

#include "internal/interfaces/env.hpp"

#include "internal/interfaces/repositories.hpp"

namespace nookery::repositories {

// The web directory, relative to the process's working directory, unless WEB_DIR names another;
// the HTTP application serves the same directory, so a file saved under /files/x is downloadable
// at that URL path.
inline constexpr std::string_view kWebDirectory = "../../web";
// WEB_DIR when it is set, else kWebDirectory.
std::string WebDirectory(const interfaces::Env& env);

class FileRepository final : public interfaces::FileRepository {
 public:
  explicit FileRepository(std::string web_directory = std::string(kWebDirectory))
      : web_directory_(std::move(web_directory)) {}
  MaybeError Save(const interfaces::UploadedFile& file, std::string_view path) const override;
  MaybeError Delete(std::string_view path) const override;
  const std::string& Root() const override { return web_directory_; }

 private:
  std::string web_directory_;
};

}  // namespace nookery::repositories
