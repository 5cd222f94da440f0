/*
 * Pins the application's fixed texts and the prefecture table, and checks that the table's order,
 * its names and the lookup by name agree.
 */
#include "core/common/constants.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace hojinavi;

TEST(Constants, ProductTexts) {
  EXPECT_EQ(PRODUCT_NAME, "法人情報抽出アプリ HOJINAVI");
  EXPECT_EQ(VERSION, "Version 1.0.1.0");
  EXPECT_FALSE(COPYRIGHT.empty());
  EXPECT_EQ(COPYRIGHT.find('\n'), std::string_view::npos) << "one line";
  EXPECT_EQ(FILE_NAME, "HOJINAVI");
  EXPECT_EQ(LOG_DIR_PATH, "./logs");
  EXPECT_EQ(TEMP_DIR, "__temp");
  EXPECT_EQ(DOWNLOADED_FILE, "downloaded_file.zip");
  EXPECT_EQ(log_file_path(), "./logs/HOJINAVI.log");
}

TEST(PrefDict, FortySevenPrefecturesInCodeOrder) {
  ASSERT_EQ(PREF_DICT.size(), 47u);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < PREF_DICT.size(); ++i) {
    // Each code is the position plus one, so index 0 must hold 1 and index 46 must hold 47; a row
    // out of order fails here.
    EXPECT_EQ(PREF_DICT[i].code, i + 1) << PREF_DICT[i].name;
    const std::string name(PREF_DICT[i].name);
    const bool suffix = name.ends_with("都") || name.ends_with("道") || name.ends_with("府") || name.ends_with("県");
    EXPECT_TRUE(suffix) << name;
    names.insert(PREF_DICT[i].name);
  }
  // The set drops duplicates, so 47 names means that none is repeated.
  EXPECT_EQ(names.size(), 47u);
  const std::pair<const char*, int> known[] = {{"北海道", 1},    {"青森県", 2},    {"東京都", 13},
                                               {"神奈川県", 14}, {"京都府", 26},   {"大阪府", 27},
                                               {"和歌山県", 30}, {"鹿児島県", 46}, {"沖縄県", 47}};
  for (const auto& [name, code] : known) EXPECT_EQ(pref_code(name), code) << name;
  // Only the full name matches: 東京 without its 都 gives 0, a value outside the codes 1 to 47.
  EXPECT_EQ(pref_code("東京"), 0);
  EXPECT_EQ(pref_code(""), 0);
}

}  // namespace
