// Thumbnails of uploaded photos: made beside the photo, turned upright, without any metadata
// (the photo's GPS position above all), removed with the photo; the photo itself kept byte for
// byte; no thumbnail for what is no picture; the missing ones made for photos stored before.

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/repositories/file_repository.hpp"
#include "internal/services/files/thumbnail.hpp"
#include "tests/api/image_fixture.hpp"

namespace nookery::api::testing {
namespace {

namespace fs = std::filesystem;

// A minimal EXIF block: orientation 6 (turn 90° clockwise to view) and a GPS latitude.
std::string ExifWithOrientationAndGps() {
  const unsigned char tiff[] = {
      'E', 'x', 'i', 'f', 0, 0,
      'I', 'I', 0x2a, 0, 8, 0, 0, 0,
      // IFD0: Orientation = 6, GPS IFD at 38
      2, 0,
      0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0,
      0x25, 0x88, 4, 0, 1, 0, 0, 0, 38, 0, 0, 0,
      0, 0, 0, 0,
      // GPS IFD: LatitudeRef "N", Latitude 52/1 31/1 0/1 at 68
      2, 0,
      0x01, 0x00, 2, 0, 2, 0, 0, 0, 'N', 0, 0, 0,
      0x02, 0x00, 5, 0, 3, 0, 0, 0, 68, 0, 0, 0,
      0, 0, 0, 0,
      52, 0, 0, 0, 1, 0, 0, 0, 31, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
  };
  return std::string(reinterpret_cast<const char*>(tiff), sizeof tiff);
}

struct Unref {
  void operator()(VipsImage* i) const { g_object_unref(i); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// A width x height JPEG whose EXIF says to turn it and where it was taken.
std::string JpegWithGps(int width, int height) {
  static const bool ready = VIPS_INIT("nookery-test") == 0;
  EXPECT_TRUE(ready);
  VipsImage* black = nullptr;
  EXPECT_EQ(vips_black(&black, width, height, "bands", 3, nullptr), 0);
  Image img(black);
  static const std::string exif = ExifWithOrientationAndGps();
  vips_image_set_blob_copy(img.get(), "exif-data", exif.data(), exif.size());
  vips_image_set_int(img.get(), "orientation", 6);
  void* buf = nullptr;
  size_t len = 0;
  EXPECT_EQ(vips_jpegsave_buffer(img.get(), &buf, &len, nullptr), 0) << vips_error_buffer();
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

Image Load(const std::string& bytes) {
  return Image(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
}

bool HasGps(VipsImage* img) { return vips_image_get_typeof(img, "exif-ifd3-GPSLatitudeRef") != 0; }

class Thumbnails : public ImageApiTest {};

TEST_F(Thumbnails, AnUploadedPhotoGetsAnUprightThumbnailWithoutMetadata) {
  const std::string photo = JpegWithGps(640, 400);
  {
    Image original = Load(photo);
    ASSERT_TRUE(original);
    ASSERT_TRUE(HasGps(original.get())) << "the fixture carries no position";
  }
  const int64_t shelf = AddPlace("Shelf");
  const std::string receipt = "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
  auto reply = Upload(BuildMultipart({{"place_id", std::to_string(shelf)}},
                                     {{"files", "IMG_1.JPG", photo}, {"files", "receipt.pdf", receipt}}));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const std::string photo_path = Sql("SELECT image FROM place_image WHERE image LIKE '%.JPG'");
  const std::string pdf_path = Sql("SELECT image FROM place_image WHERE image LIKE '%.pdf'");
  const fs::path web = service().web_dir();

  // Both originals byte for byte, only the photo with a thumbnail.
  EXPECT_EQ(ReadFile(web / photo_path.substr(1)), photo);
  EXPECT_EQ(ReadFile(web / pdf_path.substr(1)), receipt);
  EXPECT_FALSE(fs::exists(web / (pdf_path.substr(1) + ".thumb.webp")));
  const std::string thumb = ReadFile(web / (photo_path.substr(1) + ".thumb.webp"));
  ASSERT_GT(thumb.size(), 12u);
  EXPECT_EQ(thumb.substr(0, 4), "RIFF");
  EXPECT_EQ(thumb.substr(8, 4), "WEBP");
  for (const char* chunk : {"EXIF", "XMP ", "ICCP"}) EXPECT_EQ(thumb.find(chunk), std::string::npos) << chunk;
  Image small = Load(thumb);
  ASSERT_TRUE(small);
  // 640 x 400 turned a quarter: 400 x 640, shrunk to a longest side of 320.
  EXPECT_EQ(vips_image_get_width(small.get()), 200);
  EXPECT_EQ(vips_image_get_height(small.get()), 320);
  EXPECT_EQ(vips_image_get_typeof(small.get(), "exif-data"), 0u);
  EXPECT_FALSE(HasGps(small.get()));
  // Served like any upload.
  EXPECT_EQ(service().Get(photo_path + ".thumb.webp").status, 200);
  // The listing is as it always was: only the photos' own paths.
  auto list = Call("GET", "/api/v1/images/place/" + std::to_string(shelf));
  EXPECT_EQ(list.body.find("thumb"), std::string::npos) << list.body;

  // Deleting the photo takes the thumbnail along.
  const std::string id = Sql("SELECT id FROM place_image WHERE image LIKE '%.JPG'");
  ASSERT_EQ(Call("DELETE", "/api/v1/images/place/" + id).status, 200);
  EXPECT_FALSE(fs::exists(web / photo_path.substr(1)));
  EXPECT_FALSE(fs::exists(web / (photo_path.substr(1) + ".thumb.webp")));
}

TEST_F(Thumbnails, SmallPicturesKeepTheirSizeAndNonPicturesGetNone) {
  const std::string small = JpegWithGps(100, 60);
  auto thumb = services::files::MakeThumbnail(small);
  ASSERT_TRUE(thumb);
  Image img = Load(*thumb);
  ASSERT_TRUE(img);
  EXPECT_EQ(vips_image_get_width(img.get()), 60);
  EXPECT_EQ(vips_image_get_height(img.get()), 100);
  for (std::string not_a_picture : {std::string(), std::string("hello"), std::string("\xff\xd8\xff\xe0 cut short"),
                                    std::string("<svg xmlns='http://www.w3.org/2000/svg' width='9' height='9'/>"),
                                    small.substr(0, 40)}) {
    EXPECT_FALSE(services::files::MakeThumbnail(not_a_picture)) << not_a_picture;
  }
}

// A PNG that claims width x height in a few dozen bytes: its header is whole, its pixels are one
// short row.
std::string PngHead(uint32_t width, uint32_t height) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type_and_data) {
    uint32_t crc = 0xffffffffu;
    for (unsigned char c : type_and_data) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xedb88320u ^ (crc >> 1) : crc >> 1;
    }
    return be32(static_cast<uint32_t>(type_and_data.size() - 4)) + type_and_data + be32(crc ^ 0xffffffffu);
  };
  // zlib: one stored block of four zero bytes, then its Adler-32 (1 + 0, 4 * 1).
  const std::string idat("\x78\x01\x01\x04\x00\xfb\xff\x00\x00\x00\x00\x00\x04\x00\x01", 15);
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         chunk("IHDR" + be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5)) + chunk("IDAT" + idat) +
         chunk("IEND");
}

// Thirteen 100-megapixel PNGs once cost seconds of decoding: the size is read from the header
// and a photo over the limit refuses the whole upload before anything is written.
TEST_F(Thumbnails, PhotosOverThePixelLimitAreRefusedBeforeAnyDecoding) {
  EXPECT_EQ(services::files::PixelCount(PngHead(10'000, 10'000)), int64_t{100'000'000});
  EXPECT_FALSE(services::files::PixelCount("no picture"));

  const int64_t shelf = AddPlace("Shelf");
  std::vector<UploadFile> files{{"files", "fine.jpg", JpegWithGps(64, 48)}};
  for (int i = 0; i < 13; ++i) files.push_back({"files", "huge" + std::to_string(i) + ".png", PngHead(10'000, 10'000)});
  auto refused = Upload(BuildMultipart({{"place_id", std::to_string(shelf)}}, files));
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_NE(refused.body.find(R"(The photo \"huge0.png\" has 100 megapixels; photos of at most 50 megapixels are accepted.)"),
            std::string::npos)
      << refused.body;
  EXPECT_EQ(Sql("SELECT count(*) FROM place_image"), "0");
  EXPECT_TRUE(fs::is_empty(service().web_dir() / "files"));

  // Just under the limit is taken (it has no pixels to make a thumbnail from).
  auto taken = Upload(BuildMultipart({{"place_id", std::to_string(shelf)}}, {{"files", "big.png", PngHead(7'000, 7'000)}}));
  EXPECT_EQ(taken.status, 200) << taken.body;
  EXPECT_EQ(Sql("SELECT count(*) FROM place_image"), "1");
}

TEST_F(Thumbnails, MissingOnesAreMadeForStoredPhotos) {
  const int64_t shelf = AddPlace("Shelf");
  const int64_t box = AddThing("Box", shelf);
  WriteFile("old.jpg", JpegWithGps(800, 600));
  AddImage("place_image", shelf, "old.jpg", false);
  WriteFile("done.jpg", JpegWithGps(800, 600));
  WriteFile("done.jpg.thumb.webp", "kept as it is");
  AddImage("thing_image", box, "done.jpg", false);
  WriteFile("notes.txt", "no picture");
  AddImage("thing_image", box, "notes.txt", false);
  AddImage("thing_image", box, "lost.jpg", false);

  auto report = services::files::MakeMissingThumbnails(service().container().GetFileJournalRepository(),
                                                       service().container().GetFileRepository(),
                                                       std::string(repositories::kWebDirectory));
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->made, 1);
  EXPECT_EQ(report->present, 1);
  EXPECT_EQ(report->unreadable, 1);
  EXPECT_EQ(report->missing, 1);
  Image made = Load(ReadFile(files_dir() / "old.jpg.thumb.webp"));
  ASSERT_TRUE(made);
  EXPECT_EQ(vips_image_get_width(made.get()), 240);
  EXPECT_EQ(vips_image_get_height(made.get()), 320);
  EXPECT_EQ(ReadFile(files_dir() / "done.jpg.thumb.webp"), "kept as it is");
}

// The same through nookery-admin, run from cmd/app beside the service's settings as an operator
// runs it.
TEST_F(Thumbnails, TheAdminCommandMakesTheMissingOnes) {
  const int64_t shelf = AddPlace("Shelf");
  WriteFile("old.jpg", JpegWithGps(800, 600));
  AddImage("place_image", shelf, "old.jpg", false);
  const fs::path app_dir = service().web_dir().parent_path() / "cmd" / "app";
  const std::string command = "cd '" + app_dir.string() + "' && '" + std::getenv("NOOKERY_BINARY_DIR") +
                              "/cmd/app/nookery-admin' thumbnails 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) output += buf;
  EXPECT_EQ(::pclose(pipe), 0) << output;
  EXPECT_EQ(output, "made 1 thumbnails; 0 photos had one, 0 files are no picture, 0 photos are missing on disk\n");
  EXPECT_TRUE(fs::exists(files_dir() / "old.jpg.thumb.webp"));
}

}  // namespace
}  // namespace nookery::api::testing
