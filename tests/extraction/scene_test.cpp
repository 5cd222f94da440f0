/*
 * Pins down the fixed tables of the extraction: the scenes with their texts and columns, and the
 * list of business items. The column functions are checked against each other, since the last two
 * entries of a class scene's rename map must be the category columns of that scene, and the sort
 * column the first of these. The business items are compared position by position with a list
 * built from the shared item names, then checked again for number order, group sizes and group
 * labels. The tests share no state and can run in any order.
 */
#include "core/extraction/business_items.h"
#include "core/extraction/scene.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace hojinavi;

TEST(Scene, MembersValuesNamesAndTitles) {
  struct Row {
    Scene scene;
    int value;
    const char* name;
    const char* title;
  };
  const Row rows[] = {
      {Scene::BY_BUSINESS_ITEMS, 1, "営業品目", "「営業品目」による法人情報の抽出"},
      {Scene::BY_PATENT_INFO, 2, "特許", "「特許情報」による法人情報の抽出"},
      {Scene::BY_DESIGN_INFO, 3, "意匠", "「意匠情報」による法人情報の抽出"},
      {Scene::BY_TRADEMARK_INFO, 4, "商標", "「商標情報」による法人情報の抽出"},
  };
  // Fatal, because the loop indexes both lists up to this size.
  ASSERT_EQ(ALL_SCENES.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ALL_SCENES[i], rows[i].scene);
    // The numeric value is checked apart from the position, since it starts at 1 while positions
    // start at 0.
    EXPECT_EQ(static_cast<int>(rows[i].scene), rows[i].value);
    EXPECT_EQ(name(rows[i].scene), rows[i].name);
    EXPECT_EQ(title(rows[i].scene), rows[i].title);
  }
}

TEST(Scene, CategoryAndSortColumns) {
  // Business items sit in a column of the base map, so this scene has no category columns and
  // sorts by the list column instead.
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
    // Rows are sorted by the code, not by its Japanese description, which comes second.
    EXPECT_EQ(sort_column(scene), columns[0]);
  }
}

TEST(Scene, RenameMaps) {
  const auto& base = rename_map(Scene::BY_BUSINESS_ITEMS);
  // The later checks read fixed positions up to 17, so a shorter map must stop the test here.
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
    // A class scene starts with the same 18 entries in the same order and appends its code and
    // description columns at 18 and 19.
    for (std::size_t i = 0; i < 18; ++i) EXPECT_EQ(map[i], base[i]) << i;
    EXPECT_EQ(map[18].first, category_columns(scene)[0]);
    EXPECT_EQ(map[18].second, code_header);
    EXPECT_EQ(map[19].first, category_columns(scene)[1]);
    EXPECT_EQ(map[19].second, description_header);
  }
  for (Scene scene : ALL_SCENES) {
    // Sets drop repeats, so a column or header that occurs twice would make the set smaller than
    // the map.
    std::set<std::string> columns, texts;
    for (const auto& [column, header] : rename_map(scene)) {
      columns.insert(column);
      texts.insert(header);
    }
    EXPECT_EQ(columns.size(), rename_map(scene).size()) << "no column twice";
    EXPECT_EQ(texts.size(), rename_map(scene).size()) << "no header twice";
  }
}

TEST(Scene, BaseRenameMapColumnsAndHeadersInOrder) {
  const std::pair<std::string, std::string> expected[] = {
      {"CorporateNumber", "法人番号"},
      {"CorporateName", "法人名"},
      {"Furigana", "法人名ふりがな"},
      {"PostCode", "郵便番号"},
      {"Address", "本社所在地"},
      {"PrefCode", "都道府県コード"},
      {"RepresentativeName", "法人代表者名"},
      {"RepresentativeTitle", "法人代表者役職"},
      {"CapitalStock", "資本金"},
      {"EmployeeCount", "従業員数"},
      {"MaleEmployeeCount", "企業規模詳細(男性)"},
      {"FemaleEmployeeCount", "企業規模詳細(女性)"},
      {"BusinessItemList", "営業品目リスト"},
      {"WebSite", "企業ホームページ"},
      {"IncorporationDate", "設立年月日"},
      {"YearFounded", "創業年"},
      {"LastUpdated", "最終更新日"},
      {"CertificationGrade", "資格等級"},
  };
  for (Scene scene : ALL_SCENES) {
    const auto& map = rename_map(scene);
    // At least 18 and not exactly 18, because the class scenes have two more entries after the
    // shared ones.
    ASSERT_GE(map.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i)
      EXPECT_EQ(map[i], expected[i]) << "scene " << static_cast<int>(scene) << ", position " << i + 1;
  }
}

TEST(BusinessItems, EveryItemName) {
  // Groups 1 and 2 share the names by their last two digits.
  const std::pair<const char*, const char*> goods[] = {
      {"01", "衣服・その他繊維製品類"},
      {"02", "ゴム・皮革・プラスチック製品類"},
      {"03", "窯業・土石製品類"},
      {"04", "非鉄金属・金属製品類"},
      {"05", "フォーム印刷"},
      {"06", "その他印刷類"},
      {"07", "図書類"},
      {"08", "電子出版物類"},
      {"09", "紙・紙加工品類"},
      {"10", "車両類"},
      {"11", "その他輸送・搬送機械器具類"},
      {"12", "船舶類"},
      {"13", "燃料類"},
      {"14", "家具・什器類"},
      {"15", "一般・産業用機器類"},
      {"16", "電気・通信用機器類"},
      {"17", "電子計算機類"},
      {"18", "精密機器類"},
      {"19", "医療用機器類"},
      {"20", "事務用機器類"},
      {"21", "その他機器類"},
      {"22", "医薬品・医療用品類"},
      {"23", "事務用品類"},
      {"24", "土木・建設・建築材料"},
      {"27", "警察用装備品類"},
      {"28", "防衛用装備品類"},
      {"29", "その他"},
  };
  // Services have no gap in their numbers, so the position is enough: the first is 301 and the
  // fifteenth 315.
  const char* const services[] = {
      "広告・宣伝",
      "写真・製図",
      "調査・研究",
      "情報処理",
      "翻訳・通訳・速記",
      "ソフトウェア開発",
      "会場等の借り上げ",
      "賃貸借",
      "建物管理等各種保守管理",
      "運送",
      "車両整備",
      "船舶整備",
      "電子出版",
      "防衛用装備品類の整備",
      "その他",
  };
  std::vector<std::pair<std::string, std::string>> expected;
  // The expected list is built in ascending order of numbers, manufacturing before sales, because
  // the comparison at the end goes by position.
  for (const auto& [digits, item] : goods)
    expected.emplace_back(std::string("1") + digits, std::string("［物品の製造］") + item);
  for (const auto& [digits, item] : goods)
    expected.emplace_back(std::string("2") + digits, std::string("［物品の販売］") + item);
  for (std::size_t i = 0; i < std::size(services); ++i) {
    // For example, place 8 gives 309, 建物管理等各種保守管理.
    const std::string number = std::to_string(301 + i);
    expected.emplace_back(number, std::string("［役務の提供等］") + services[i]);
  }
  expected.emplace_back("401", "［物品の買受け］立木竹");
  expected.emplace_back("402", "［物品の買受け］その他");
  // 27 + 27 + 15 + 2 gives 71 records. The sizes must agree before the loop reads both lists at
  // the same index.
  ASSERT_EQ(expected.size(), BUSINESS_ITEMS.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(BUSINESS_ITEMS[i].category_number, expected[i].first) << i;
    EXPECT_EQ(BUSINESS_ITEMS[i].category_name, expected[i].second) << i;
  }
}

TEST(BusinessItems, SeventyOneRecordsInAscendingOrder) {
  ASSERT_EQ(BUSINESS_ITEMS.size(), 71u);
  int previous = 0;
  // Five slots let the group digit 1 to 4 serve directly as the index; slot 0 stays unused.
  std::size_t per_group[5] = {};
  for (const auto& item : BUSINESS_ITEMS) {
    // Three characters are required first, so that dividing the number by 100 below gives the
    // group.
    ASSERT_EQ(item.category_number.size(), 3u);
    const int number = std::stoi(std::string(item.category_number));
    // Strictly greater, so a repeated number fails as well as a wrong order.
    EXPECT_GT(number, previous) << item.category_number;
    previous = number;
    EXPECT_NE(number, 125);
    EXPECT_NE(number, 126);
    EXPECT_NE(number, 225);
    EXPECT_NE(number, 226);
    const int group = number / 100;
    // Fatal on both sides, since the group is used as an index into per_group and labels: 127 /
    // 100 gives 1, and a value above 4 would read past the end.
    ASSERT_GE(group, 1);
    ASSERT_LE(group, 4);
    ++per_group[group];
    static const char* const labels[] = {"", "［物品の製造］", "［物品の販売］", "［役務の提供等］",
                                         "［物品の買受け］"};
    EXPECT_TRUE(item.category_name.starts_with(labels[group])) << item.category_name;
    // The name must have text after the label; starts_with alone would accept a bare label.
    EXPECT_GT(item.category_name.size(), std::string_view(labels[group]).size());
    EXPECT_EQ(item.category_name.find(' '), std::string_view::npos);
  }
  EXPECT_EQ(per_group[1], 27u);
  EXPECT_EQ(per_group[2], 27u);
  EXPECT_EQ(per_group[3], 15u);
  EXPECT_EQ(per_group[4], 2u);
}

TEST(BusinessItems, ManufacturingAndSalesShareItemNames) {
  for (std::size_t i = 0; i < 27; ++i) {
    const auto& made = BUSINESS_ITEMS[i];
    // The sales records follow the 27 manufacturing ones, so 101 at place 0 pairs with 201 at
    // place 27.
    const auto& sold = BUSINESS_ITEMS[27 + i];
    EXPECT_EQ(made.category_number.substr(1), sold.category_number.substr(1));
    // Each name is cut by the byte length of its own label, which leaves the item text alone for
    // the comparison.
    EXPECT_EQ(made.category_name.substr(std::string_view("［物品の製造］").size()),
              sold.category_name.substr(std::string_view("［物品の販売］").size()));
  }
}

TEST(BusinessItems, KnownRecords) {
  // Samples from all four groups, among them 124 and 127 on the two sides of the numbering gap and
  // the last record of several groups.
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
    // Without this flag, a number missing from the list would pass unnoticed, because the name is
    // compared only when the number is found.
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
