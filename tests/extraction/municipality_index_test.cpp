// The municipality index on Japan Post's own names: utf_ken_all as kept in
// tests/data/japanpost (see its SOURCE.md).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/extraction/narrowing.h"
#include "core/common/logger.h"
#include "core/collection/municipalities.h"
#include "tests/support/test_files.h"
#include "tests/support/test_https_server.h"

namespace hojinavi {
namespace {

namespace fs = std::filesystem;
using Id = MunicipalityIndex::Id;

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

const fs::path KEN_ALL = fs::path(HOJINAVI_JAPANPOST_DIR) / "utf_ken_all.zip";

class MunicipalityIndexTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto loaded = load_municipality_index(KEN_ALL.string());
    ASSERT_TRUE(loaded) << loaded.error();
    index_ = new std::shared_ptr<const MunicipalityIndex>(*loaded);
  }
  static void TearDownTestSuite() {
    delete index_;
    index_ = nullptr;
  }
  static const MunicipalityIndex& index() { return **index_; }
  // "北海道札幌市中央区" for an id, "不明" for UNKNOWN.
  static std::string named(Id id) { return id == MunicipalityIndex::UNKNOWN ? "不明" : index().display_name(id, true); }

  static std::shared_ptr<const MunicipalityIndex>* index_;
};
std::shared_ptr<const MunicipalityIndex>* MunicipalityIndexTest::index_ = nullptr;

TEST_F(MunicipalityIndexTest, AddressesFindTheirMunicipality) {
  const struct {
    const char* address;
    const char* expected;
  } cases[] = {
      // A designated city's ward, and the city itself when no ward follows.
      {"北海道札幌市中央区北一条西２丁目１番地", "北海道札幌市中央区"},
      {"北海道札幌市", "北海道札幌市"},
      {"大阪府大阪市北区梅田１－１", "大阪府大阪市北区"},
      {"広島県広島市中区基町", "広島県広島市中区"},
      // Towns of a 郡, with and without the 郡 part.
      {"北海道上川郡東川町東町１丁目", "北海道上川郡東川町"},
      {"北海道東川町東町１丁目", "北海道上川郡東川町"},
      {"北海道ニセコ町字富士見", "北海道虻田郡ニセコ町"},
      {"北海道茅部郡森町字御幸町", "北海道茅部郡森町"},
      // Names that hold 郡 without being of a 郡.
      {"福島県郡山市朝日１丁目", "福島県郡山市"},
      {"奈良県大和郡山市北郡山町", "奈良県大和郡山市"},
      // An island municipality with and without its island.
      {"東京都三宅島三宅村阿古", "東京都三宅島三宅村"},
      {"東京都三宅村阿古", "東京都三宅島三宅村"},
      // ヶ and ケ are the same letter in names (the data writes 鎌ケ谷市 and 外ヶ浜町).
      {"千葉県鎌ヶ谷市新鎌ケ谷", "千葉県鎌ケ谷市"},
      {"青森県東津軽郡外ケ浜町蟹田", "青森県東津軽郡外ヶ浜町"},
      // The same name in two prefectures: the prefecture decides.
      {"東京都府中市宮西町", "東京都府中市"},
      {"広島県府中市府川町", "広島県府中市"},
      {"北海道伊達市", "北海道伊達市"},
      {"福島県伊達市", "福島県伊達市"},
      // No prefecture: matched over the whole country where only one place has the name.
      {"札幌市北区北八条西", "北海道札幌市北区"},
      {"千代田区丸の内１丁目", "東京都千代田区"},
      {"大和郡山市北郡山町", "奈良県大和郡山市"},
      {"府中市宮西町", "不明"},
      {"伊達市", "不明"},
      // Blanks before the address; half-width forms normalised.
      {"　東京都港区芝公園", "東京都港区"},
      {" 東京都港区", "東京都港区"},
      // Nothing that is a municipality of the data.
      {"", "不明"},
      {"東京都", "不明"},
      {"東京都どこか", "不明"},
      {"北海道中央区", "不明"},  // a ward without its city
      {"神奈川県横浜市中区山下町", "神奈川県横浜市中区"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(named(index().match(c.address)), c.expected) << c.address;
  }
}

TEST_F(MunicipalityIndexTest, DesignatedCitiesComeBeforeTheirWards) {
  const auto sapporo = index().find("札幌市", 1);
  ASSERT_TRUE(sapporo) << sapporo.error();
  const auto& city = index()[*sapporo];
  EXPECT_TRUE(city.designated_city);
  EXPECT_EQ(city.city, MunicipalityIndex::UNKNOWN);
  const auto& wards = index().wards(*sapporo);
  ASSERT_EQ(wards.size(), 10u);
  EXPECT_EQ(index()[wards.front()].name, "札幌市中央区");
  EXPECT_EQ(wards.front(), *sapporo + 1);  // the city is the choice right above its first ward
  for (Id ward : wards) EXPECT_EQ(index()[ward].city, *sapporo);
  // Other municipalities have no wards; Tokyo's special wards are municipalities of their own.
  const auto chiyoda = index().find("千代田区", 13);
  ASSERT_TRUE(chiyoda);
  EXPECT_FALSE(index()[*chiyoda].designated_city);
  EXPECT_TRUE(index().wards(*chiyoda).empty());

  // The choices of a prefecture, in the data's order (the local-government codes).
  const auto hokkaido = index().in_prefecture(1);
  ASSERT_FALSE(hokkaido.empty());
  EXPECT_EQ(index()[hokkaido.front()].name, "札幌市");
  for (Id id : hokkaido) EXPECT_EQ(index()[id].pref, "北海道");
  EXPECT_EQ(index().in_prefecture(0).size(), index().size());
  EXPECT_EQ(index()[index().in_prefecture(14).front()].name, "横浜市");
}

TEST_F(MunicipalityIndexTest, NamesGivenByTheUser) {
  const struct {
    const char* name;
    std::uint8_t pref_code;
    const char* expected;  // the municipality, or the start of the error
  } cases[] = {
      {"札幌市", 0, "北海道札幌市"},
      {"札幌市中央区", 1, "北海道札幌市中央区"},
      {"北海道札幌市", 0, "北海道札幌市"},
      {" 東川町 ", 1, "北海道上川郡東川町"},
      {"上川郡東川町", 0, "北海道上川郡東川町"},
      {"府中市", 13, "東京都府中市"},
      {"広島県府中市", 0, "広島県府中市"},
      {"鎌ヶ谷市", 12, "千葉県鎌ケ谷市"},
      {"府中市", 0, "municipality \"府中市\" is ambiguous: 東京都府中市、広島県府中市"},
      {"札幌", 1, "unknown municipality \"札幌\" in 北海道; valid names: 札幌市、札幌市中央区、"},
      {"千代田区", 1, "unknown municipality \"千代田区\" in 北海道"},
      {"どこか市", 0,
       "unknown municipality \"どこか市\"; valid names (with or without the prefecture):\n  北海道札幌市、"},
  };
  for (const auto& c : cases) {
    const auto found = index().find(c.name, c.pref_code);
    const std::string got = found ? named(*found) : found.error();
    EXPECT_EQ(got.substr(0, std::string(c.expected).size()), c.expected) << c.name;
    if (found) {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

TEST(MunicipalityIndexBuild, ShortNamesThatTwoTownsShareAreNotGuessed) {
  // Two towns of the same name in one prefecture (under different 郡) and one
  // in another prefecture.
  auto built = MunicipalityIndex::build({{"北海道", "上川郡美浜町"},
                                         {"北海道", "中川郡美浜町"},
                                         {"愛知県", "知多郡美浜町"},
                                         {"愛知県", "知多郡美浜町"},
                                         {"どこか県", "ある町"},
                                         {"愛知県", ""}});
  ASSERT_TRUE(built) << built.error();
  const MunicipalityIndex& index = **built;
  ASSERT_EQ(index.size(), 3u);  // the repeated pair once, the bad ones skipped
  EXPECT_EQ(index.match("愛知県美浜町河和"), 2u);
  EXPECT_EQ(index.match("北海道美浜町"), MunicipalityIndex::UNKNOWN);
  EXPECT_EQ(index.match("北海道中川郡美浜町"), 1u);
  EXPECT_EQ(index.match("美浜町"), MunicipalityIndex::UNKNOWN);
  EXPECT_EQ(index.match("知多郡美浜町"), 2u);
  EXPECT_FALSE(index.find("美浜町", 1));
}

TEST(MunicipalityIndexFiles, ReadsTheCsvFileAndTheArchiveAlike) {
  const fs::path dir = test::make_temp_dir("hojinavi-municipalities-");
  // Lines as the data file has them (CR LF; a blank line at the end).
  const std::string lines =
      "01101,\"060  \",\"0600000\",\"ﾎｯｶｲﾄﾞｳ\",\"ｻｯﾎﾟﾛｼﾁｭｳｵｳｸ\",\"ｲｶﾆｹｲｻｲｶﾞﾅｲﾊﾞｱｲ\",\"北海道\",\"札幌市中央区\","
      "\"以下に掲載がない場合\",0,0,0,0,0,0\r\n"
      "01101,\"064  \",\"0640941\",\"ﾎｯｶｲﾄﾞｳ\",\"ｻｯﾎﾟﾛｼﾁｭｳｵｳｸ\",\"ｱｻﾋｶﾞｵｶ\",\"北海道\",\"札幌市中央区\",\"旭ケ丘\","
      "0,0,1,0,0,0\r\n"
      "13101,\"100  \",\"1000000\",\"ﾄｳｷｮｳﾄ\",\"ﾁﾖﾀﾞｸ\",\"ｲｶﾆｹｲｻｲｶﾞﾅｲﾊﾞｱｲ\",\"東京都\",\"千代田区\","
      "\"以下に掲載がない場合\",0,0,0,0,0,0\r\n"
      "\r\n";
  write_text(dir / "utf_ken_all.csv", lines);
  ASSERT_TRUE(test::write_zip(dir / "utf_ken_all.zip", {{"utf_ken_all.csv", lines}}));
  auto from_csv = load_municipality_index((dir / "utf_ken_all.csv").string());
  auto from_zip = load_municipality_index((dir / "utf_ken_all.zip").string());
  ASSERT_TRUE(from_csv) << from_csv.error();
  ASSERT_TRUE(from_zip) << from_zip.error();
  ASSERT_EQ((*from_csv)->size(), 3u);  // 札幌市, 札幌市中央区, 千代田区; line ends CR LF
  EXPECT_EQ((*from_csv)->display_name(2, true), "東京都千代田区");
  ASSERT_EQ((*from_csv)->size(), (*from_zip)->size());
  for (std::size_t i = 0; i < (*from_csv)->size(); ++i) {
    EXPECT_EQ((*from_csv)->display_name(static_cast<Id>(i), true), (*from_zip)->display_name(static_cast<Id>(i), true));
  }

  // Files that cannot serve: missing, not UTF-8, no line with the fields.
  write_text(dir / "latin1.csv", "1,2,3,4,5,6,\"\xE5\xA4\",\"x\",\"y\"\n");
  write_text(dir / "short.csv", "1,2,3\n\n");
  const struct {
    fs::path path;
    const char* message;
  } bad[] = {{dir / "missing.csv", "cannot read the address data file"},
             {dir / "missing.zip", "cannot read the address data archive"},
             {dir / "latin1.csv", "is not valid UTF-8 text"},
             {dir / "short.csv", "names no municipality"}};
  for (const auto& b : bad) {
    auto loaded = load_municipality_index(b.path.string());
    ASSERT_FALSE(loaded) << b.path;
    EXPECT_NE(loaded.error().find(b.message), std::string::npos) << loaded.error();
  }
  fs::remove_all(dir);
}

TEST(MunicipalityIndexFiles, TheWholeCountry) {
  auto loaded = load_municipality_index(KEN_ALL.string());
  ASSERT_TRUE(loaded) << loaded.error();
  const MunicipalityIndex& index = **loaded;
  // Every prefecture has municipalities; the twenty designated cities have wards.
  for (std::uint8_t code = 1; code <= 47; ++code) EXPECT_FALSE(index.in_prefecture(code).empty()) << int(code);
  std::size_t designated = 0;
  for (const auto& m : index.municipalities()) designated += m.designated_city ? 1 : 0;
  EXPECT_EQ(designated, 20u);
  // Each name of the data finds itself, with its prefecture and without.
  for (std::size_t i = 0; i < index.size(); ++i) {
    const auto id = static_cast<Id>(i);
    const auto& m = index[id];
    EXPECT_EQ(index.match(m.pref + m.name + "１丁目"), id) << m.pref << m.name;
  }
  EXPECT_EQ(index.display_name(index.match("神奈川県横浜市中区山下町"), true), "神奈川県横浜市中区");
  EXPECT_EQ(index.display_name(index.match("美浜町"), true), "不明");  // 福井県, 愛知県, 和歌山県
}

}  // namespace
}  // namespace hojinavi

namespace hojinavi {
namespace {

// The index for the window: the engine's kept file when there is one, else a
// download by the engine (over the local HTTPS test server, verification on).
TEST(PrepareMunicipalityIndex, DownloadsOnceThenReadsTheKeptFile) {
  const fs::path root = test::make_temp_dir("hojinavi-municipality-root-");
  const fs::path work = test::make_temp_dir("hojinavi-municipality-work-");
  const fs::path archive = root / "zipcode" / "dl" / "utf" / "zip" / "utf_ken_all.zip";
  fs::create_directories(archive.parent_path());
  fs::copy_file(KEN_ALL, archive);
  {
    test::TestHttpsServer server(root);
    ASSERT_TRUE(server.started()) << server.error();
    auto env = server.use_for_all_hosts();
    Logger logger(work / "log.txt");
    std::vector<std::string> statuses;
    auto index = prepare_municipality_index((work / "__temp").string(), &logger,
                                            [&](const std::string& s) { statuses.push_back(s); });
    ASSERT_TRUE(index) << index.error();
    EXPECT_EQ((*index)->display_name((*index)->match("北海道札幌市中央区"), true), "北海道札幌市中央区");
    EXPECT_EQ(server.requests().size(), 1u);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "「住所の郵便番号データ」 をダウンロードしています...");
    // The engine kept the file: the next index needs no network.
    auto again = prepare_municipality_index((work / "__temp").string(), nullptr, {});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)->size(), (*index)->size());
    EXPECT_EQ(server.requests().size(), 1u);
  }
  // No server and nothing kept: a clear error.
  {
    test::ScopedEnv dead("HOJINAVI_JAPANPOST_BASE_URL", std::string("https://127.0.0.1:1"));
    auto none = prepare_municipality_index((work / "other").string(), nullptr, {});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "the address data could not be downloaded");
  }
  fs::remove_all(root);
  fs::remove_all(work);
}

}  // namespace
}  // namespace hojinavi
