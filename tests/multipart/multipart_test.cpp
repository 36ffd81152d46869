// The upload form reader: well-formed bodies as browsers and curl send them, and the malformed
// and hostile ones that must come back as errors.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/multipart/multipart.hpp"

namespace nookery::multipart {
namespace {

// Fixes the boundary for the bodies below: a delimiter line in them is two dashes followed by XyZ.
constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

// Builds one part without a file name. Its last line end belongs to the delimiter that follows,
// not to the value, so parts can be joined directly and must be followed by another part or by
// kClose.
std::string FieldPart(std::string_view name, std::string_view value) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n" + std::string(value) +
         "\r\n";
}

// The file name goes between the quotes unescaped, so a test of quotes or backslashes has to write
// its own header, as WhatCountsAsAFile does.
std::string FilePartText(std::string_view name, std::string_view filename, std::string_view content) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"; filename=\"" +
         std::string(filename) + "\"\r\nContent-Type: image/jpeg\r\n\r\n" + std::string(content) + "\r\n";
}

constexpr std::string_view kClose = "--XyZ--\r\n";

TEST(MultipartBoundary, FromContentType) {
  struct Case {
    std::string content_type;
    std::string boundary;  // empty: an error is expected
  };
  // The media type and the parameter name match in any case, and a quoted value may hold blanks
  // and colons. RFC 2046 allows at most 70 characters, so 71 are refused. A boundary given twice
  // is an error, since neither of the two can be preferred.
  const std::vector<Case> cases = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data;BOUNDARY=abc", "abc"},
      {"multipart/form-data; charset=utf-8; boundary=\"a b:c\"", "a b:c"},
      {"multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW", "----WebKitFormBoundary7MA4YWxkTrZu0gW"},
      {"multipart/form-data; boundary=----=_Part_0_1", "----=_Part_0_1"},
      {"multipart/form-data", ""},
      {"multipart/form-data; boundary=", ""},
      {"multipart/form-data; boundary=\"\"", ""},
      {"multipart/form-data; boundary=\"unterminated", ""},
      {"multipart/form-data; boundary=" + std::string(71, 'a'), ""},
      {"multipart/mixed; boundary=abc", ""},
      {"application/json", ""},
      {"", ""},
      {"multipart/form-data; boundary=a; boundary=b", ""},
  };
  for (const auto& c : cases) {
    auto b = BoundaryOf(c.content_type);
    if (c.boundary.empty()) {
      EXPECT_FALSE(b) << c.content_type;
      // EXPECT_FALSE lets the test go on after a failure, and error() may be called only when
      // there is no value.
      if (!b) {
        EXPECT_FALSE(b.error().message().empty());
      }
    } else {
      // ASSERT and not EXPECT, because the next line reads the value.
      ASSERT_TRUE(b) << c.content_type << ": " << b.error().message();
      EXPECT_EQ(*b, c.boundary) << c.content_type;
    }
  }
  EXPECT_EQ(BoundaryOf("text/plain").error().message(), "request Content-Type is not multipart/form-data");
}

TEST(MultipartBaseName, DropsTheClientsDirectories) {
  // Both kinds of slash separate directories, whatever system the server runs on. The last piece
  // comes back as it is: dir/ gives an empty name and a/b\.. gives two dots.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"photo.jpg", "photo.jpg"},     {"/home/u/photo.jpg", "photo.jpg"}, {"../../etc/passwd", "passwd"},
      {"C:\\Users\\u\\a.png", "a.png"}, {"dir/", ""},                     {"", ""},
      {".hidden", ".hidden"},          {"a/b\\..", ".."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(BaseName(in), out) << in;
}

TEST(MultipartReadForm, FieldsAndFiles) {
  // The content of a.jpg holds a line that begins with the boundary but goes on with other text,
  // so it must not end the part. Text before the first delimiter and after the closing one is
  // ignored, even where it contains --XyZ.
  const std::string body = "preamble to ignore\r\n" + FieldPart("place_id", "3") + FieldPart("place_id", "9") +
                           FilePartText("files", "a.jpg", "\xff\xd8 binary\r\n--XyZ-not-a-boundary \r\nmore") +
                           FilePartText("files", "dir/sub/b.tar.gz", "") + FilePartText("other", "c.png", "C") +
                           FieldPart("thing_id", "") + std::string(kClose) + "epilogue --XyZ\r\n";
  auto form = ReadForm(kType, body);
  ASSERT_TRUE(form) << form.error().message();
  EXPECT_EQ(form->Value("place_id").value_or("?"), "3");  // the first value wins
  // A field sent empty has a value, the empty string, and differs from a field that was not sent.
  EXPECT_EQ(form->Value("thing_id").value_or("?"), "");
  EXPECT_FALSE(form->Value("missing").has_value());
  EXPECT_FALSE(form->Value("PLACE_ID").has_value());  // field names are exact

  auto files = form->Files("files");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]->filename, "a.jpg");
  EXPECT_EQ(files[0]->content_type, "image/jpeg");
  // Line ends inside the content are kept; only the one in front of the delimiter is removed.
  EXPECT_EQ(files[0]->content, "\xff\xd8 binary\r\n--XyZ-not-a-boundary \r\nmore");
  // ReadForm has already dropped the directories dir/sub. A file without content still counts as a
  // file, because its name is not empty.
  EXPECT_EQ(files[1]->filename, "b.tar.gz");
  EXPECT_EQ(files[1]->content, "");
  ASSERT_EQ(form->Files("other").size(), 1u);
  EXPECT_EQ(form->Files("other")[0]->content, "C");
}

TEST(MultipartReadForm, WhatCountsAsAFile) {
  struct Case {
    const char* what;
    std::string disposition;
    bool file;
    std::string filename;
  };
  // A part is a file when a name is left after its directories are dropped; otherwise it is a
  // plain value. A backslash escapes a quote but stands for itself in a Windows path, or
  // C:\Users\me\p.jpg would lose its separators. In the extended name, %D1%84 becomes the two
  // bytes d1 84.
  const std::vector<Case> cases = {
      {"plain field", R"(form-data; name="files")", false, ""},
      {"empty file name (an empty browser file input)", R"(form-data; name="files"; filename="")", false, ""},
      {"name that is only a directory", R"(form-data; name="files"; filename="dir/")", false, ""},
      {"token values and odd spacing", "form-data ;name=files ; filename=x.png", true, "x.png"},
      {"escaped quote", R"(form-data; name="files"; filename="a\"b.png")", true, "a\"b.png"},
      {"Windows path with bare backslashes", R"(form-data; name="files"; filename="C:\Users\me\p.jpg")", true,
       "p.jpg"},
      {"extended UTF-8 name wins", "form-data; name=\"files\"; filename=\"x.png\"; filename*=UTF-8''%D1%84.png", true,
       "\xd1\x84.png"},
      {"unknown charset falls back", "form-data; name=\"files\"; filename=\"x.png\"; filename*=latin1''y.png", true,
       "x.png"},
      {"case of the disposition type", R"(Form-Data; NAME="files"; FileName="p.gif")", true, "p.gif"},
  };
  for (const auto& c : cases) {
    // The disposition goes in as written, which lets a case choose its own spacing, quoting and
    // letter case.
    std::string body = "--XyZ\r\nContent-Disposition: " + c.disposition + "\r\n\r\nDATA\r\n" + std::string(kClose);
    auto form = ReadForm(kType, body);
    ASSERT_TRUE(form) << c.what << ": " << form.error().message();
    auto files = form->Files("files");
    if (c.file) {
      ASSERT_EQ(files.size(), 1u) << c.what;
      EXPECT_EQ(files[0]->filename, c.filename) << c.what;
      EXPECT_EQ(files[0]->content, "DATA") << c.what;
    } else {
      EXPECT_TRUE(files.empty()) << c.what;
      // The content is not lost when the part is no file: it can be read as a value under the same
      // name.
      EXPECT_EQ(form->Value("files").value_or("?"), "DATA") << c.what;
    }
  }
}

TEST(MultipartReadForm, PartsThatNameNoFieldAreSkipped) {
  // Four parts in a row cannot be assigned to a field: one has no headers, one no disposition, one
  // another disposition type and one a file name but no field name. They are passed over without
  // an error, and the part after them must still be read.
  const std::string body = "--XyZ\r\n\r\nno headers\r\n--XyZ\r\nContent-Type: text/plain\r\n\r\nno disposition\r\n"
                           "--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nnot form-data\r\n"
                           "--XyZ\r\nContent-Disposition: form-data; filename=\"x.png\"\r\n\r\nno name\r\n" +
                           FieldPart("a", "kept") + "--XyZ--";
  auto form = ReadForm(kType, body);
  ASSERT_TRUE(form) << form.error().message();
  EXPECT_TRUE(form->files().empty());
  ASSERT_EQ(form->values().size(), 1u);
  EXPECT_EQ(form->Value("a").value_or("?"), "kept");
}

TEST(MultipartReadForm, EmptyFormAndTransportPadding) {
  // A closing delimiter alone is a valid form with nothing in it, unlike an empty body, which
  // MalformedBodies expects to fail.
  auto empty = ReadForm(kType, "--XyZ--\r\n");
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->values().empty());
  EXPECT_TRUE(empty->files().empty());

  // Blanks and tabs may follow the boundary on its line. A header line that starts with a blank
  // continues the one before, so folded.png becomes the file name of part a. The second part has
  // no headers and adds nothing, and the closing delimiter needs no line end.
  auto padded = ReadForm(kType, "--XyZ  \t\r\nContent-Disposition: form-data; name=\"a\"\r\n"
                                " ; filename=\"folded.png\"\r\n\r\nv\r\n--XyZ \r\n\r\n\r\n--XyZ--");
  ASSERT_TRUE(padded) << padded.error().message();
  ASSERT_EQ(padded->Files("a").size(), 1u);
  EXPECT_EQ(padded->Files("a")[0]->filename, "folded.png");
}

TEST(MultipartReadForm, MalformedBodies) {
  const std::string field = FieldPart("a", "1");
  struct Case {
    const char* what;
    std::string body;
    std::string error;  // empty: any message
  };
  // Cutting three characters off the field removes its value 1 and the line end, so that body
  // stops right after the blank line. In the last case --XyZjunk begins like our delimiter but
  // goes on, which makes it no delimiter at all.
  const std::vector<Case> cases = {
      {"empty body", "", "multipart: no boundary line in the body"},
      {"no boundary at all", "just text", "multipart: no boundary line in the body"},
      {"other boundary", "--abc\r\n\r\nx\r\n--abc--", "multipart: no boundary line in the body"},
      {"no closing boundary", field, "multipart: body ends before the closing boundary"},
      {"cut inside the content", field.substr(0, field.size() - 3), "multipart: body ends before the closing boundary"},
      {"cut inside the headers", "--XyZ\r\nContent-Disposition: form-data; na",
       "multipart: part header not terminated"},
      {"header line without a colon", "--XyZ\r\nContent-Disposition form-data\r\n\r\nx\r\n--XyZ--",
       "multipart: malformed part header line"},
      {"folded first header line", "--XyZ\r\n continued\r\n\r\nx\r\n--XyZ--", "multipart: malformed part header line"},
      {"two dispositions",
       "--XyZ\r\nContent-Disposition: form-data; name=a\r\nContent-Disposition: form-data; name=b\r\n\r\nx\r\n--XyZ--",
       ""},
      {"duplicate name parameter", "--XyZ\r\nContent-Disposition: form-data; name=a; name=b\r\n\r\nx\r\n--XyZ--", ""},
      {"unterminated quoted name", "--XyZ\r\nContent-Disposition: form-data; name=\"a\r\n\r\nx\r\n--XyZ--", ""},
      {"a longer boundary is not ours", "--XyZjunk\r\n\r\nx\r\n--XyZjunk--", "multipart: no boundary line in the body"},
  };
  for (const auto& c : cases) {
    auto form = ReadForm(kType, c.body);
    ASSERT_FALSE(form) << c.what;
    // Where the case gives no text, any message will do, but the last check still wants one.
    if (!c.error.empty()) {
      EXPECT_EQ(form.error().message(), c.error) << c.what;
    }
    EXPECT_FALSE(form.error().message().empty()) << c.what;
  }
}

TEST(MultipartReadForm, Bounds) {
  Limits limits;
  limits.max_parts = 3;
  limits.max_header_bytes = 100;

  // Exactly as many parts as the limit allows; the closing delimiter does not count as one.
  // Putting one more field in front makes four, which fails.
  std::string three = FieldPart("a", "1") + FieldPart("b", "2") + FieldPart("c", "3") + std::string(kClose);
  EXPECT_TRUE(ReadForm(kType, three, limits));
  std::string four = FieldPart("a", "1") + three;
  auto too_many = ReadForm(kType, four, limits);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message(), "multipart: more than 3 parts");

  // Headers of exactly the limit pass; one byte more, terminated or not, is refused.
  auto with_header = [](std::size_t header_bytes, bool terminated) {
    // The text X-Pad: with its blank is seven characters long, so the line has exactly
    // header_bytes: for 100 that is 7 + 93. The line ends after it do not count towards the limit,
    // or 100 would be refused.
    std::string line = "X-Pad: " + std::string(header_bytes - 7, 'p');
    // The unterminated form goes on with 1000 more characters and no line end. The reader has to
    // report the size there, not a header that was never closed.
    return "--XyZ\r\n" + line + (terminated ? "\r\n\r\nx\r\n--XyZ--" : std::string(1000, 'q'));
  };
  EXPECT_TRUE(ReadForm(kType, with_header(100, true), limits));
  for (bool terminated : {true, false}) {
    auto big = ReadForm(kType, with_header(101, terminated), limits);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), "multipart: part header too large");
  }
}

}  // namespace
}  // namespace nookery::multipart
