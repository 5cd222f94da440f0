// Both searchers over Japan Post's real data (the shared folder): the files load,
// and real addresses and offices get the codes that the data gives them. Every
// expected code below was read from the data files themselves.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/postara_engine/jigyosyo_searcher.h"
#include "core/postara_engine/zipcode_searcher.h"
#include "tests/support/test_https_server.h"

namespace hojinavi::postara_engine {
namespace {

namespace fs = std::filesystem;

const std::string KEN_ALL = std::string(HOJINAVI_SHARED_DIR) + "/data/japanpost/utf_ken_all.zip";
const std::string JIGYOSYO = std::string(HOJINAVI_SHARED_DIR) + "/data/japanpost/jigyosyo.zip";

struct Case {
  const char* address;
  const char* expected;
  const char* why;  // the data rows that give the code
};

// Address search. The data line follows each case.
const Case ADDRESS_CASES[] = {
    // Chome ranges split into one row per chome.
    {"北海道札幌市中央区大通西5丁目", "0600042", "大通西（１～１９丁目）"},
    {"北海道札幌市中央区大通西２５丁目１－１", "0640820", "大通西（２０～２８丁目）"},
    {"北海道札幌市中央区南一条西10丁目", "0600061", "南一条西（１～１９丁目）"},
    {"北海道札幌市中央区南1条西21丁目3", "0640801", "南一条西（２０～２８丁目）"},
    {"北海道札幌市北区北二十四条西五丁目1-1", "0010024", "北二十四条西"},
    // A chome list and a chome range of one town area.
    {"北海道帯広市自由が丘2丁目5-1", "0800848", "自由が丘（１、２丁目）"},
    {"北海道帯広市自由が丘５丁目", "0802476", "自由が丘（３～７丁目）"},
    {"東京都日野市豊田3丁目", "1910053", "豊田（丁目）"},
    {"東京都中央区銀座四丁目６－１６", "1040061", "銀座"},
    // House-number ranges, "以降" and the other house numbers.
    {"北海道札幌市南区常盤100", "0050865", "常盤（１～１３１番地）"},
    {"北海道札幌市南区常盤200", "0050863", "常盤（その他）"},
    {"北海道苫小牧市一本松町3", "0591375", "一本松町（１～５番地）"},
    {"北海道苫小牧市一本松町10", "0530001", "一本松町（６～１５番地）"},
    {"佐賀県神埼市神埼町鶴100", "8420107", "神埼町鶴（１～２９９９番地）"},
    {"佐賀県神埼市神埼町鶴3500", "8420007", "神埼町鶴（３０００番地以降）"},
    {"佐賀県神埼市神埼町鶴" "123456789012345678901234567890", "8420007",
     "a house number longer than any machine integer is past every bound"},
    // Oaza.
    {"東京都日野市大字豊田123", "1910051", "豊田（大字）"},
    // Buildings with a code per floor, and the town area around them.
    {"東京都新宿区西新宿1-25-1新宿センタービル12F", "1630612", "西新宿新宿センタービル（１２階）"},
    {"東京都新宿区西新宿１－２５－１　新宿センタービル", "1630690",
     "西新宿新宿センタービル（地階・階層不明）"},
    {"東京都千代田区霞が関3-2-5霞が関ビル5階", "1006005", "霞が関霞が関ビル（５階）"},
    {"東京都千代田区霞が関3-2-5霞が関ビル地下1階", "1006090", "霞が関霞が関ビル（地階・階層不明）"},
    {"東京都千代田区霞ヶ関１－３－１", "1000013", "霞が関（次のビルを除く）"},
    {"東京都千代田区丸の内1-1-1", "1000005", "丸の内（次のビルを除く）"},
    {"東京都港区六本木6丁目10番1号", "1060032", "六本木（次のビルを除く）"},
    // Koaza and a municipality followed directly by the house number.
    {"岩手県盛岡市渋民字鶴塚56", "0284132", "渋民"},
    {"茨城県猿島郡境町１２３４", "3060433", "境町の次に番地がくる場合"},
    // The municipality's remaining addresses (以下に掲載がない場合).
    {"東京都千代田区", "1000000", "千代田区 以下に掲載がない場合"},
    {"北海道千歳市", "0660000", "千歳市 以下に掲載がない場合"},
    {"京都府京都市中京区", "6040000", "京都市中京区 以下に掲載がない場合"},
    // Kyoto city: streets and directions before the town name.
    {"京都府京都市中京区河原町通二条下ル一之船入町５３７－１", "6040924", "一之船入町"},
    {"京都市中京区河原町通竹屋町上る大文字町", "6040907",
     "大文字町（河原町通御霊図子下る、河原町通竹屋町上る）"},
    {"京都市東山区清水1丁目", "6050862", "清水"},
    // Nothing matches.
    {"大阪府X市1-2", "---", "no such municipality"},
    {"", "---", "empty address"},
};

// Office search: (address, office name) and the office's own code.
struct OfficeCase {
  const char* address;
  const char* office_name;
  const char* expected;
  const char* why;
};

const OfficeCase OFFICE_CASES[] = {
    {"北海道札幌市中央区北一条西6丁目1-2", "（株）日本経済新聞社　札幌支社", "0608621",
     "株式会社　日本経済新聞社　札幌支社, 北一条西６丁目１－２アーバンネット札幌ビル２Ｆ"},
    {"東京都千代田区大手町1-3-7", "株式会社日本経済新聞社", "1008066",
     "株式会社　日本経済新聞社, 大手町１丁目３－７"},
    {"大阪府大阪市中央区大手前1丁目1-1", "㈱日本経済新聞社 大阪本社", "5408588",
     "株式会社　日本経済新聞社　大阪本社, 大手前１丁目１－１"},
    {"北海道札幌市中央区大通西3丁目6", "「うれしい北海道プレゼント」事務局", "0608776",
     "「うれしい北海道プレゼント」　事務局, 大通西３丁目６"},
    // The name is known, the address is not the office's: the address search must run.
    {"北海道札幌市中央区南一条西10丁目", "（株）日本経済新聞社　札幌支社", "---",
     "the office is in 北一条西"},
    {"東京都千代田区丸の内1-1-1", "存在しない架空商事株式会社", "---", "no such office"},
};

class RealData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fs::exists(KEN_ALL)) << KEN_ALL;
    ASSERT_TRUE(fs::exists(JIGYOSYO)) << JIGYOSYO;
  }
};

TEST_F(RealData, BothFilesLoad) {
  ZipcodeSearcher address_searcher;
  ASSERT_TRUE(address_searcher.load_data_file(KEN_ALL, true));
  ASSERT_TRUE(address_searcher.has_data());
  EXPECT_GT(address_searcher.data()->table.size(), 120000u);
  JigyosyoSearcher office_searcher;
  ASSERT_TRUE(office_searcher.load_data_file(JIGYOSYO, true));
  EXPECT_GT(office_searcher.row_count(), 20000u);
  // Every row has a seven-digit code, and the name lists cover every municipality.
  for (const OfficeRow& row : *office_searcher.data()) {
    ASSERT_EQ(row.Zipcode.size(), 7u) << row.OriginalOfficeName;
  }
  EXPECT_GT(office_searcher.city_names().size(), 1000u);
  EXPECT_GE(office_searcher.pref_city_names().size(), office_searcher.city_names().size());
}

TEST_F(RealData, AddressSearch) {
  ZipcodeSearcher searcher;
  ASSERT_TRUE(searcher.load_data_file(KEN_ALL, true));
  for (const Case& c : ADDRESS_CASES) {
    EXPECT_EQ(searcher.get_zipcode_from_address(c.address), c.expected)
        << c.address << " (" << c.why << ")";
  }
}

TEST_F(RealData, OfficeSearch) {
  JigyosyoSearcher searcher;
  ASSERT_TRUE(searcher.load_data_file(JIGYOSYO, true));
  for (const OfficeCase& c : OFFICE_CASES) {
    EXPECT_EQ(searcher.get_zipcode_from_office_name(c.address, c.office_name), c.expected)
        << c.address << " | " << c.office_name << " (" << c.why << ")";
  }
  // The code search by one office's code.
  const auto [address, name] = searcher.get_office_name_from_zipcode("060-8621");
  EXPECT_EQ(name, "株式会社日本経済新聞社札幌支社");
  EXPECT_TRUE(address.starts_with("北海道札幌市中央区北1条西6丁目1-2")) << address;
}

TEST_F(RealData, EveryOfficeFindsItselfOrAnAmbiguity) {
  // Each office searched by its own address and name either gives its own code
  // or "***" (several offices of that name and address); never "---" or a
  // foreign code.
  JigyosyoSearcher searcher;
  ASSERT_TRUE(searcher.load_data_file(JIGYOSYO, true));
  JigyosyoSearcher raw;
  ASSERT_TRUE(raw.load_data_file(JIGYOSYO, false));
  std::size_t own = 0;
  std::size_t ambiguous = 0;
  for (const OfficeRow& row : *raw.data()) {
    const std::string answer = searcher.get_zipcode_from_office_name(row.Address, row.OfficeName);
    if (answer == row.Zipcode) {
      ++own;
    } else {
      ASSERT_EQ(answer, "***") << row.Address << " | " << row.OfficeName;
      ++ambiguous;
    }
  }
  EXPECT_GT(own, raw.row_count() * 9 / 10);
}

// The command-line tool over the real files, in collect mode.
TEST_F(RealData, CollectCommandAnswersLikeTheCollector) {
  const fs::path dir = test::make_temp_dir("hojinavi-realdata-cli-");
  const fs::path input = dir / "in.tsv";
  {
    std::ofstream out(input, std::ios::binary);
    out << "北海道札幌市中央区北一条西6丁目1-2\t（株）日本経済新聞社　札幌支社\n"  // office
        << "東京都千代田区丸の内1-1-1\t架空商事\n"                                  // address
        << "北海道札幌市南区常盤100\t\n"
        << "大阪府X市1-2\t架空商事\n";
  }
  const std::string command = std::string("\"") + HOJINAVI_BINARY_DIR + "/hojinavi-cli\" zipcode --ken-all \"" +
                              KEN_ALL + "\" --jigyosyo \"" + JIGYOSYO + "\" < \"" + input.string() +
                              "\" > \"" + (dir / "out.txt").string() + "\" 2> \"" +
                              (dir / "err.txt").string() + "\"";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(dir / "out.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"060-8621", "100-0005", "005-0865", "---"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace hojinavi::postara_engine
