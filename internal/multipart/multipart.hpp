#pragma once
// Reader of multipart/form-data bodies (the image upload form).
//
//   ReadForm(content_type, body)  the whole form, or an error whose text is the 400 answer
//   Form::Value(name)             first value of a text field (later values are ignored)
//   Form::Files(name)             file parts of that name, in body order
//
// Only parts whose Content-Disposition carries a non-empty file name are files; the client's
// directory part of that name is dropped, so a name never holds a path separator. The reader
// works in one pass over a body that the transport has already bounded (4 MiB), and bounds the
// number of parts and the size of each part's header block so a hostile body cannot make it
// allocate per-part bookkeeping without limit.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/error.hpp"

namespace nookery::multipart {

struct Limits {
  std::size_t max_parts = 1000;
  std::size_t max_header_bytes = 16 * 1024;  // one part's header lines together
};

struct FilePart {
  std::string field;         // the form field name
  std::string filename;      // without any directory part; never empty
  std::string content_type;  // as sent, may be empty
  std::string content;
};

class Form {
 public:
  // First value of the text field, or nothing when the form has no such field.
  std::optional<std::string_view> Value(std::string_view name) const;
  std::vector<const FilePart*> Files(std::string_view name) const;

  const std::vector<std::pair<std::string, std::string>>& values() const { return values_; }
  std::vector<FilePart>& files() { return files_; }
  const std::vector<FilePart>& files() const { return files_; }

  void AddValue(std::string name, std::string value) { values_.emplace_back(std::move(name), std::move(value)); }
  void AddFile(FilePart part) { files_.push_back(std::move(part)); }

 private:
  std::vector<std::pair<std::string, std::string>> values_;  // every value, in body order
  std::vector<FilePart> files_;
};

// The boundary parameter of a multipart/form-data content type (media type matched without
// regard to case; the value may be quoted), or the error to answer.
Result<std::string> BoundaryOf(std::string_view content_type);

// The client's file name with any directory part ('/' or '\' separated) dropped.
std::string BaseName(std::string_view filename);

Result<Form> ReadForm(std::string_view content_type, std::string_view body, const Limits& limits = {});

}  // namespace nookery::multipart
