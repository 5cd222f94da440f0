#include "core/net/zip_extract.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/test_files.h"
#include "tests/support/test_https_server.h"

namespace hojinavi::net {
namespace {
namespace fs = std::filesystem;

TEST(ZipExtract, MemberNamesAreCleaned) {
  // A ".." part is dropped, not resolved: "c:/x/./y/../z.txt" loses its drive and dots but keeps
  // "y", giving "x/y/z.txt". A name with nothing left becomes empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.csv", "a.csv"},
      {"dir/sub/a.csv", "dir/sub/a.csv"},
      {"../../etc/passwd", "etc/passwd"},
      {"/etc/passwd", "etc/passwd"},
      {"C:\\Windows\\evil.dll", "Windows/evil.dll"},
      {"c:/x/./y/../z.txt", "x/y/z.txt"},
      {"\\\\server\\share\\f.txt", "server/share/f.txt"},
      {"..", ""},
      {"./", ""},
      {"日本語/データ.csv", "日本語/データ.csv"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(sanitize_member_name(name), expected) << name;
}

TEST(ZipExtract, HostileArchiveWritesOnlyUnderTheTarget) {
  const fs::path base = test::make_temp_dir("hojinavi-zip-");
  const fs::path archive = base / "hostile.zip";
  ASSERT_TRUE(test::write_zip(archive, {{"../../escape1.txt", "1"},
                                        {"/escape2.txt", "2"},
                                        {"C:\\escape3.txt", "3"},
                                        {"a/../../escape4.txt", "4"},
                                        {"folder/", ""},
                                        {"folder/inner/data.csv", "x,y\n1,2\n"}}));
  const fs::path target = base / "out" / "__temp";
  const ZipExtractResult result = extract_zip(archive, target);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(test::read_file(target / "escape1.txt"), "1");
  EXPECT_EQ(test::read_file(target / "escape2.txt"), "2");
  EXPECT_EQ(test::read_file(target / "escape3.txt"), "3");
  EXPECT_EQ(test::read_file(target / "a" / "escape4.txt"), "4");
  EXPECT_EQ(test::read_file(target / "folder" / "inner" / "data.csv"), "x,y\n1,2\n");
  EXPECT_EQ(result.written.size(), 5u);
  // Nothing outside the target: the base folder holds only the archive and "out",
  // and "out" holds only the target.
  std::vector<std::string> base_entries, out_entries;
  for (const auto& entry : fs::directory_iterator(base)) base_entries.push_back(entry.path().filename().string());
  for (const auto& entry : fs::directory_iterator(base / "out"))
    out_entries.push_back(entry.path().filename().string());
  std::sort(base_entries.begin(), base_entries.end());
  EXPECT_EQ(base_entries, (std::vector<std::string>{"hostile.zip", "out"}));
  EXPECT_EQ(out_entries, (std::vector<std::string>{"__temp"}));
  EXPECT_FALSE(fs::exists("/escape2.txt") && test::read_file("/escape2.txt") == "2");
  fs::remove_all(base);
}

TEST(ZipExtract, BrokenArchivesFailWithAMessage) {
  const fs::path base = test::make_temp_dir("hojinavi-zip-");
  // Not an archive at all.
  std::ofstream(base / "text.zip", std::ios::binary) << "this is not a zip file";
  ZipExtractResult result = extract_zip(base / "text.zip", base / "out1");
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.error.empty());
  // Missing file.
  result = extract_zip(base / "none.zip", base / "out2");
  EXPECT_FALSE(result.ok);
  // A member whose stored data was damaged after writing.
  std::string content(200000, 'Q');
  // Steps five letters per byte (31 % 26) and shifts by one more every 97 bytes: i = 0 gives 'A',
  // 1 gives 'F', 97 gives 'S' instead of 'R'.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('A' + (i * 31 + i / 97) % 26);
  ASSERT_TRUE(test::write_zip(base / "damaged.zip", {{"big.csv", content}}));
  std::string bytes = test::read_file(base / "damaged.zip");
  // Starts past the short local header, so the archive still begins like a valid one.
  for (std::size_t i = 200; i < 400; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  // The temporary stream closes at the end of this statement, so the bytes are on file before
  // extract_zip reads them.
  std::ofstream(base / "damaged.zip", std::ios::binary | std::ios::trunc) << bytes;
  result = extract_zip(base / "damaged.zip", base / "out3");
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.error.empty());
  fs::remove_all(base);
}

}  // namespace
}  // namespace hojinavi::net
