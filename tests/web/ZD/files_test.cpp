/*
 * Checks the upload settings, folder listing, file reads and image detection against small tables
 * and files made in the working directory. The cases that write files use relative paths and
 * remove them at the end, since leftovers could change later results, such as the first listing
 * that expects no folder.
 */
#include "web/ZD/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace ZD {
namespace {

TEST(Files, UploadKinds) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"btheme", "exts", "jpg,gif,png,bmp,css,js,html,zip"},
      {"ftheme", "prefix", "templates/frontend/"},
      {"btheme_c", "prefix", "templates/backend_c/"},
      {"js_plugin", "exts", "html,htm,jpg,gif,png,bmp,css,js,zip"},
      {"attachment", "exts", "jpg,gif,png,bmp,zip,rar,7z"},
      {"attachment", "prefix", "static/attachment/"},
      {"get_temp_dir", "prefix", "static/temp/"},
      {"get_temp_dir", "exts", ""},
      {"btheme", "other", ""},
      {"unknown", "exts", ""},
      {"unknown", "prefix", ""},
  };
  for (const auto& [kind, field, want] : cases) EXPECT_EQ(GetUploadConfig(kind, field), want) << kind << " " << field;
}

TEST(Files, ModuleNamesListFilesAndFoldersInNameOrder) {
  EXPECT_EQ(GetModulsName("payment"), "");  // no folder
  std::filesystem::create_directories("static/modules/payment/Zeta");
  std::filesystem::create_directories("static/modules/payment/Alipay");
  std::ofstream("static/modules/payment/Mid.txt") << "x";
  // Zeta was created first, so the order comes from sorting by name and not from creation.
  EXPECT_EQ(GetModulsName("payment"), "Alipay,Mid.txt,Zeta");
  std::filesystem::remove_all("static");
}

TEST(Files, ProgramFolderExistenceAndWholeReads) {
  auto dir = GetCurrentDirectory();
  ASSERT_EQ(dir.error, "");
  EXPECT_TRUE(dir.text.starts_with("/"));
  EXPECT_TRUE(dir.text.ends_with("/tests/web/ZD")) << dir.text;

  // The length of 10 is given because a plain literal would end at the NUL: 4 letters, CR, LF, NUL
  // and 3 letters.
  const std::string content("line\r\n\0end", 10);
  std::ofstream("plain.txt", std::ios::binary) << content;
  EXPECT_TRUE(CheckFileIsExist("plain.txt"));
  EXPECT_TRUE(CheckFileIsExist("."));
  EXPECT_FALSE(CheckFileIsExist("nothing-here"));
  // Something is in the way of the check: that is not "nothing exists".
  EXPECT_TRUE(CheckFileIsExist("plain.txt/below"));

  auto read = OpenFile("plain.txt");
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(read.text, content);  // bytes as stored, NUL and CR included
  auto missing = OpenFile("nothing-here");
  EXPECT_EQ(missing.text, "");
  EXPECT_NE(missing.error, "");
  std::filesystem::remove("plain.txt");
}

TEST(Files, ImageKindByMagicBytesAndUploadExtension) {
  struct Case {
    std::string data;
    std::string kind;
  };
  // Explicit lengths keep the zero bytes of the RIFF size field. RIFF alone is not enough: WEBP at
  // offset 8 gives webp, WAVE in the same place gives nothing, and 4 of the 8 PNG signature bytes
  // are too few.
  const Case cases[] = {
      {std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'p'), "png"},
      {std::string("\xff\xd8\xff\xe0", 4) + std::string(64, 'j'), "jpeg"},
      {"GIF89a....", "gif"},
      {"GIF87a....", "gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
      {std::string("RIFF\x10\0\0\0WAVE", 12), ""},
      {"\x89PNG", ""},
      {"", ""},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ImageKindOf(c.data), c.kind) << c.data;
  // The extension starts at the last dot of the name and is lowered; a dot in a folder name does
  // not count.
  EXPECT_EQ(UploadExtension("a.b.JPG"), ".jpg");
  EXPECT_EQ(UploadExtension("dir.x/file"), "");
}

}  // namespace
}  // namespace ZD
