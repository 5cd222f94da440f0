// Both searchers over Japan Post's real data (the shared folder): the files load,
// and real addresses and offices get the codes that the data gives them. Every
// expected code below was read from the data files themselves.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <chrono>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "core/postara_engine/jigyosyo_searcher.h"
#include "core/postara_engine/zipcode_searcher.h"
#include "tests/support/test_https_server.h"

namespace hojinavi::postara_engine {
namespace {

namespace fs = std::filesystem;

const std::string KEN_ALL = std::string(HOJINAVI_JAPANPOST_DIR) + "/utf_ken_all.zip";
const std::string JIGYOSYO = std::string(HOJINAVI_JAPANPOST_DIR) + "/jigyosyo.zip";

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
    {"佐賀県神埼市神埼町鶴"
     "123456789012345678901234567890",
     "8420007", "a house number longer than any machine integer is past every bound"},
    // Oaza.
    {"東京都日野市大字豊田123", "1910051", "豊田（大字）"},
    // Buildings with a code per floor, and the town area around them.
    {"東京都新宿区西新宿1-25-1新宿センタービル12F", "1630612", "西新宿新宿センタービル（１２階）"},
    {"東京都新宿区西新宿１－２５－１　新宿センタービル", "1630690", "西新宿新宿センタービル（地階・階層不明）"},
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
    {"京都市中京区河原町通竹屋町上る大文字町", "6040907", "大文字町（河原町通御霊図子下る、河原町通竹屋町上る）"},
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
    {"東京都千代田区大手町1-3-7", "株式会社日本経済新聞社", "1008066", "株式会社　日本経済新聞社, 大手町１丁目３－７"},
    {"大阪府大阪市中央区大手前1丁目1-1", "㈱日本経済新聞社 大阪本社", "5408588",
     "株式会社　日本経済新聞社　大阪本社, 大手前１丁目１－１"},
    {"北海道札幌市中央区大通西3丁目6", "「うれしい北海道プレゼント」事務局", "0608776",
     "「うれしい北海道プレゼント」　事務局, 大通西３丁目６"},
    // The name is known, the address is not the office's: the address search must run.
    {"北海道札幌市中央区南一条西10丁目", "（株）日本経済新聞社　札幌支社", "---", "the office is in 北一条西"},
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
    EXPECT_EQ(searcher.get_zipcode_from_address(c.address), c.expected) << c.address << " (" << c.why << ")";
  }
}

// Lookups take time in proportion to the length of the text: lines of 300,000
// characters get an answer. The bound is far above what a linear lookup takes
// (well under a second) and far below what a lookup quadratic in the length
// took (a minute and more), so it does not depend on the machine's load.
TEST_F(RealData, LongLinesAreAnswered) {
  ZipcodeSearcher searcher;
  ASSERT_TRUE(searcher.load_data_file(KEN_ALL, true));
  JigyosyoSearcher offices;
  ASSERT_TRUE(offices.load_data_file(JIGYOSYO, true));
  constexpr std::size_t CHARS = 300000;
  auto repeated = [](const std::string& head, const std::string& unit) {
    std::string out = head;
    for (std::size_t chars = 0; chars < CHARS; chars += 1) out += unit;  // units of one character
    return out;
  };
  auto cycled = [](const std::vector<std::string>& units) {
    std::string out;
    for (std::size_t k = 0; k < CHARS; ++k) out += units[(k * 7919u + k / 13) % units.size()];
    return out;
  };
  std::vector<std::string> address_characters;
  for (const char* c :
       {"東", "京", "都", "千", "代", "田", "区", "大", "阪", "府", "市", "町", "村", "字", "丸", "の",
        "内", "新", "宿", "一", "二", "三", "丁", "目", "番", "地", "号", "条", "線", "1",  "2",  "-"}) {
    address_characters.push_back(c);
  }
  const std::string real = "東京都千代田区丸の内1丁目2番3号";
  std::string real_repeated;
  while (real_repeated.size() < CHARS * 3) real_repeated += real;
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"a real address repeated", real_repeated},
      {"address characters", cycled(address_characters)},
      {"a building and a long number", repeated("東京都新宿区西新宿1-25-1新宿センタービル", "1")},
      {"a building name repeated",
       [] {
         std::string out = "東京都新宿区西新宿";
         while (out.size() < CHARS * 3) out += "新宿センタービル";
         return out;
       }()},
      {"a Kyoto street repeated", repeated("京都府京都市中京区", "通")},
      {"a chome repeated", repeated("北海道札幌市中央区大通西", "5丁目")},
  };
  for (const auto& [what, line] : lines) {
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = searcher.get_zipcode_from_address(line);
    const std::string office = offices.get_zipcode_from_office_name(line, line);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0) << what;
    EXPECT_TRUE(answer == "---" || answer == "***" ||
                (answer.size() == 7 && answer.find_first_not_of("0123456789") == std::string::npos))
        << what << ": " << answer;
    EXPECT_FALSE(office.empty()) << what;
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
  std::size_t listed_twice = 0;  // "***" where the data lists that name and address under several codes
  std::map<std::pair<std::string, std::string>, std::set<std::string>> codes_of;
  for (const OfficeRow& row : *searcher.data()) codes_of[{row.OfficeName, row.Address}].insert(row.Zipcode);
  const char* print_misses = std::getenv("HOJINAVI_PRINT_OFFICE_MISSES");
  for (std::size_t r = 0; r < raw.row_count(); ++r) {
    const OfficeRow& row = (*raw.data())[r];
    const std::string answer = searcher.get_zipcode_from_office_name(row.Address, row.OfficeName);
    if (answer == row.Zipcode) {
      ++own;
    } else {
      ASSERT_EQ(answer, "***") << row.Address << " | " << row.OfficeName;
      ++ambiguous;
      const OfficeRow& normalized = (*searcher.data())[r];
      if (codes_of[{normalized.OfficeName, normalized.Address}].size() > 1) ++listed_twice;
      if (print_misses != nullptr) {
        std::printf("miss %s | %s | %s%s\n", row.Zipcode.c_str(), row.Address.c_str(), row.OfficeName.c_str(),
                    codes_of[{normalized.OfficeName, normalized.Address}].size() > 1 ? " (listed twice)" : "");
      }
    }
  }
  std::printf(
      "offices finding their own code: %zu of %zu (%.2f %%); \"***\": %zu, of which %zu listed "
      "under several codes with one name and address\n",
      own, raw.row_count(), 100.0 * static_cast<double>(own) / static_cast<double>(raw.row_count()), ambiguous,
      listed_twice);
  // At least 99 % of the offices find their own code.
  EXPECT_GE(own * 100, raw.row_count() * 99);
}

// Sorted distinct code points of a UTF-8 text (test-side, independent of the searcher).
std::vector<char32_t> code_points(const std::string& text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? b : b & (0x7F >> length);
    for (int k = 1; k < length && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3F);
    out.push_back(c);
    i += length;
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool sets_may_match(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
  return std::includes(a.begin(), a.end(), b.begin(), b.end()) || std::includes(b.begin(), b.end(), a.begin(), a.end());
}

// The office-name search as the algorithm is written, by brute force over the
// table: narrowing (the longest name that begins the address), the character-set
// test row by row, rows equal in all columns counted once, then the address.
class ReferenceOfficeSearch {
 public:
  explicit ReferenceOfficeSearch(const JigyosyoSearcher& searcher) : searcher_(searcher) {
    std::map<std::vector<std::string>, std::size_t> first;
    for (const OfficeRow& row : *searcher.data()) {
      const std::size_t r = names_.size();
      names_.push_back(code_points(row.OfficeName));
      addresses_.push_back(code_points(row.Address));
      by_pref_city_[row.PrefCity].push_back(r);
      by_city_[row.City].push_back(r);
      all_.push_back(r);
      canonical_.push_back(first
                               .try_emplace({row.Zipcode, row.OfficeName, row.Address, row.PrefCity, row.City,
                                             row.OriginalOfficeName, row.OriginalAddress},
                                            r)
                               .first->second);
    }
  }
  std::string answer(const std::string& address, const std::string& office_name) const {
    const auto& rows = *searcher_.data();
    const std::string name = searcher_._normalize_office_name(office_name);
    const std::string addr = searcher_._normalize_address_for_matching(address);
    auto longest = [&](const std::vector<std::string>& names) {
      std::string best;
      for (const auto& n : names) {
        if (!n.empty() && addr.starts_with(n) && n.size() > best.size()) best = n;
      }
      return best;
    };
    const std::string pref_city = longest(searcher_.pref_city_names());
    const std::string city = pref_city.empty() ? longest(searcher_.city_names()) : "";
    const auto name_set = code_points(name);
    const auto address_set = code_points(addr);
    const std::vector<std::size_t>& candidates = !pref_city.empty() ? by_pref_city_.at(pref_city)
                                                 : !city.empty()    ? by_city_.at(city)
                                                                    : all_;
    std::vector<std::size_t> matches;
    std::set<std::size_t> seen;
    for (std::size_t r : candidates) {
      if (!sets_may_match(names_[r], name_set)) continue;
      if (!seen.insert(canonical_[r]).second) continue;
      matches.push_back(r);
    }
    if (matches.empty()) return "---";
    if (matches.size() == 1) {
      return sets_may_match(addresses_[matches[0]], address_set) ? rows[matches[0]].Zipcode : "---";
    }
    if (addr.empty()) return "***";
    std::vector<std::size_t> left;
    for (std::size_t r : matches) {
      if (sets_may_match(addresses_[r], address_set)) left.push_back(r);
    }
    if (left.empty()) return "---";
    auto one_code = [&](const std::vector<std::size_t>& rs) -> std::string {
      if (rs.empty()) return "";
      for (std::size_t r : rs) {
        if (rows[r].Zipcode != rows[rs[0]].Zipcode) return "";
      }
      return rows[rs[0]].Zipcode;
    };
    if (const std::string code = one_code(left); !code.empty()) return code;
    // Several codes: the rows with exactly the searched name, then of those the
    // rows with exactly the searched address, decide when they carry one code.
    std::vector<std::size_t> same_name, same_address;
    for (std::size_t r : left) {
      if (rows[r].OfficeName == name) same_name.push_back(r);
    }
    if (const std::string code = one_code(same_name); !code.empty()) return code;
    for (std::size_t r : same_name) {
      if (rows[r].Address == addr) same_address.push_back(r);
    }
    if (const std::string code = one_code(same_address); !code.empty()) return code;
    return "***";
  }

 private:
  const JigyosyoSearcher& searcher_;
  std::vector<std::vector<char32_t>> names_;
  std::vector<std::vector<char32_t>> addresses_;
  std::map<std::string, std::vector<std::size_t>> by_pref_city_, by_city_;
  std::vector<std::size_t> all_;
  std::vector<std::size_t> canonical_;
};

TEST_F(RealData, IndexedOfficeSearchEqualsTheWrittenAlgorithm) {
  JigyosyoSearcher searcher;
  ASSERT_TRUE(searcher.load_data_file(JIGYOSYO, true));
  JigyosyoSearcher raw;
  ASSERT_TRUE(raw.load_data_file(JIGYOSYO, false));
  const ReferenceOfficeSearch reference(searcher);
  const auto& rows = *raw.data();
  std::size_t compared = 0;
  for (std::size_t i = 0; i < rows.size(); i += 29) {
    const OfficeRow& row = rows[i];
    const OfficeRow& next = rows[(i + 1) % rows.size()];
    const std::string without_pref = row.OriginalAddress.substr(row.PrefCity.size() - row.City.size());
    const std::pair<std::string, std::string> queries[] = {
        {row.OriginalAddress, row.OriginalOfficeName},
        {row.OriginalAddress, "株式会社架空商事"},  // the usual corporation: not an office
        {row.OriginalAddress, ""},
        {row.OriginalAddress, next.OriginalOfficeName},
        {"", row.OriginalOfficeName},
        {without_pref, row.OriginalOfficeName},
        {row.OriginalAddress, row.OriginalOfficeName.substr(0, 6)},  // two characters
    };
    for (const auto& [address, name] : queries) {
      ASSERT_EQ(searcher.get_zipcode_from_office_name(address, name), reference.answer(address, name))
          << address << " | " << name;
      ++compared;
    }
  }
  EXPECT_GT(compared, 5000u);
}

// The command-line tool over the real files, in collect mode.
TEST_F(RealData, CollectCommandAnswersLikeTheCollector) {
  const fs::path dir = test::make_temp_dir("hojinavi-realdata-cli-");
  const fs::path input = dir / "in.tsv";
  {
    std::ofstream out(input, std::ios::binary);
    out << "北海道札幌市中央区北一条西6丁目1-2\t（株）日本経済新聞社　札幌支社\n"  // office
        << "東京都千代田区丸の内1-1-1\t架空商事\n"                                 // address
        << "北海道札幌市南区常盤100\t\n"
        << "大阪府X市1-2\t架空商事\n";
  }
  const std::string command = test::cli_program() + " zipcode --ken-all \"" + KEN_ALL + "\" --jigyosyo \"" + JIGYOSYO +
                              "\" < \"" + input.string() + "\" > \"" + (dir / "out.txt").string() + "\" 2> \"" +
                              (dir / "err.txt").string() + "\"";
  EXPECT_EQ(test::run_shell(command), 0);
  std::vector<std::string> lines;
  {
    std::ifstream in(dir / "out.txt");  // closed before the folder goes (Windows keeps open files)
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"060-8621", "100-0005", "005-0865", "---"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace hojinavi::postara_engine
