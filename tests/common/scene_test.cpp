/*
 * Pins the fixed tables behind the extraction: the four scenes with their texts, columns and CSV
 * headers, and the 71 business item records. Most checks compare the tables with literal values,
 * while others check relations inside them, such as the class scenes' header maps extending the
 * base map, or the sales items repeating the manufacturing items. A change to a scene, a column or
 * a record therefore has to be made here as well.
 */
#include "core/extraction/business_items.h"
#include "core/extraction/scene.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace hojinavi;

TEST(Scene, MembersValuesNamesAndTitles) {
  struct Row {
    Scene scene;
    int value;
    const char* name;
    const char* title;
  };
  // The enum values count from 1 while ALL_SCENES is indexed from 0, so the scene at index i has
  // the value i + 1.
  const Row rows[] = {
      {Scene::BY_BUSINESS_ITEMS, 1, "営業品目", "「営業品目」による法人情報の抽出"},
      {Scene::BY_PATENT_INFO, 2, "特許", "「特許情報」による法人情報の抽出"},
      {Scene::BY_DESIGN_INFO, 3, "意匠", "「意匠情報」による法人情報の抽出"},
      {Scene::BY_TRADEMARK_INFO, 4, "商標", "「商標情報」による法人情報の抽出"},
  };
  ASSERT_EQ(ALL_SCENES.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ALL_SCENES[i], rows[i].scene);
    EXPECT_EQ(static_cast<int>(rows[i].scene), rows[i].value);
    EXPECT_EQ(name(rows[i].scene), rows[i].name);
    EXPECT_EQ(title(rows[i].scene), rows[i].title);
  }
}

TEST(Scene, CategoryAndSortColumns) {
  // This scene has no category columns of its own, so its sort column is named separately. The
  // class scenes below sort by the first of their two category columns.
  EXPECT_TRUE(category_columns(Scene::BY_BUSINESS_ITEMS).empty());
  EXPECT_EQ(sort_column(Scene::BY_BUSINESS_ITEMS), "BusinessItemList");
  const std::tuple<Scene, const char*, const char*> rows[] = {
      {Scene::BY_PATENT_INFO, "PatentMainCategory", "PatentClassificationCodeJP"},
      {Scene::BY_DESIGN_INFO, "DesignMainCategory", "DesignClassificationCodeJP"},
      {Scene::BY_TRADEMARK_INFO, "TrademarkClassificationCode", "TrademarkClassificationCodeJP"},
  };
  for (const auto& [scene, code, description] : rows) {
    const auto& columns = category_columns(scene);
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0], code);
    EXPECT_EQ(columns[1], description);
    EXPECT_EQ(sort_column(scene), columns[0]);
  }
}

TEST(Scene, RenameMaps) {
  const auto& base = rename_map(Scene::BY_BUSINESS_ITEMS);
  // These 18 columns are the common base. The order counts too, since entries are checked by
  // index.
  ASSERT_EQ(base.size(), 18u);
  EXPECT_EQ(base.front(), (std::pair<std::string, std::string>{"CorporateNumber", "法人番号"}));
  EXPECT_EQ(base[3].first, "PostCode");
  EXPECT_EQ(base[3].second, "郵便番号");
  EXPECT_EQ(base[10].second, "企業規模詳細(男性)");
  EXPECT_EQ(base[11].second, "企業規模詳細(女性)");
  EXPECT_EQ(base.back().first, "CertificationGrade");
  EXPECT_EQ(base.back().second, "資格等級");

  const std::tuple<Scene, const char*, const char*> headers[] = {
      {Scene::BY_PATENT_INFO, "特許_FI分類_コード値", "特許_FI分類_コード値(日本語)"},
      {Scene::BY_DESIGN_INFO, "意匠_意匠新分類_コード値", "意匠_意匠新分類_コード値(日本語)"},
      {Scene::BY_TRADEMARK_INFO, "商標_類_コード値", "商標_類_コード値(日本語)"},
  };
  for (const auto& [scene, code_header, description_header] : headers) {
    const auto& map = rename_map(scene);
    ASSERT_EQ(map.size(), 20u);
    // A class scene's map is the base map unchanged, followed by its code column at index 18 and
    // its description column at index 19.
    for (std::size_t i = 0; i < 18; ++i) EXPECT_EQ(map[i], base[i]) << i;
    EXPECT_EQ(map[18].first, category_columns(scene)[0]);
    EXPECT_EQ(map[18].second, code_header);
    EXPECT_EQ(map[19].first, category_columns(scene)[1]);
    EXPECT_EQ(map[19].second, description_header);
  }
  for (Scene scene : ALL_SCENES) {
    // A set drops duplicates, so a set as large as the map proves that nothing occurs twice.
    std::set<std::string> columns, texts;
    for (const auto& [column, header] : rename_map(scene)) {
      columns.insert(column);
      texts.insert(header);
    }
    EXPECT_EQ(columns.size(), rename_map(scene).size()) << "no column twice";
    EXPECT_EQ(texts.size(), rename_map(scene).size()) << "no header twice";
  }
}

TEST(BusinessItems, SeventyOneRecordsInAscendingOrder) {
  ASSERT_EQ(BUSINESS_ITEMS.size(), 71u);
  // Each number must be strictly greater than the one before, which rules out duplicates as well
  // as a wrong order.
  int previous = 0;
  // Five slots let the hundreds digit serve directly as the index. Slot 0 stays unused.
  std::size_t per_group[5] = {};
  for (const auto& item : BUSINESS_ITEMS) {
    ASSERT_EQ(item.category_number.size(), 3u);
    const int number = std::stoi(std::string(item.category_number));
    EXPECT_GT(number, previous) << item.category_number;
    previous = number;
    EXPECT_NE(number, 125);
    EXPECT_NE(number, 126);
    EXPECT_NE(number, 225);
    EXPECT_NE(number, 226);
    // The first digit is the group: 229 / 100 gives 2. The two assertions below must come before
    // the counter is touched, as they keep the index inside the array.
    const int group = number / 100;
    ASSERT_GE(group, 1);
    ASSERT_LE(group, 4);
    ++per_group[group];
    static const char* const labels[] = {"", "［物品の製造］", "［物品の販売］", "［役務の提供等］",
                                         "［物品の買受け］"};
    EXPECT_TRUE(item.category_name.starts_with(labels[group])) << item.category_name;
    // A record that holds only its group label, with no item name after it, fails here.
    EXPECT_GT(item.category_name.size(), std::string_view(labels[group]).size());
    EXPECT_EQ(item.category_name.find(' '), std::string_view::npos);
  }
  // The four counts add up to the 71 records: 27 + 27 + 15 + 2.
  EXPECT_EQ(per_group[1], 27u);
  EXPECT_EQ(per_group[2], 27u);
  EXPECT_EQ(per_group[3], 15u);
  EXPECT_EQ(per_group[4], 2u);
}

TEST(BusinessItems, ManufacturingAndSalesShareItemNames) {
  // This relies on the order and counts checked above: record 27 + i is the sales twin of
  // manufacturing record i. Dropping the group digit makes their numbers equal, as 124 and 224
  // both give "24".
  for (std::size_t i = 0; i < 27; ++i) {
    const auto& made = BUSINESS_ITEMS[i];
    const auto& sold = BUSINESS_ITEMS[27 + i];
    EXPECT_EQ(made.category_number.substr(1), sold.category_number.substr(1));
    EXPECT_EQ(made.category_name.substr(std::string_view("［物品の製造］").size()),
              sold.category_name.substr(std::string_view("［物品の販売］").size()));
  }
}

TEST(BusinessItems, KnownRecords) {
  const std::pair<const char*, const char*> known[] = {
      {"101", "［物品の製造］衣服・その他繊維製品類"},
      {"124", "［物品の製造］土木・建設・建築材料"},
      {"127", "［物品の製造］警察用装備品類"},
      {"229", "［物品の販売］その他"},
      {"301", "［役務の提供等］広告・宣伝"},
      {"309", "［役務の提供等］建物管理等各種保守管理"},
      {"315", "［役務の提供等］その他"},
      {"401", "［物品の買受け］立木竹"},
      {"402", "［物品の買受け］その他"},
  };
  for (const auto& [number, text] : known) {
    // Without the flag, a number absent from the table would pass unnoticed, because the inner
    // comparison would never run.
    bool found = false;
    for (const auto& item : BUSINESS_ITEMS) {
      if (item.category_number != number) continue;
      found = true;
      EXPECT_EQ(item.category_name, text);
    }
    EXPECT_TRUE(found) << number;
  }
}

}  // namespace
