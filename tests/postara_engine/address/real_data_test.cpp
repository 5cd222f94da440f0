// ZipcodeSearcher over Japan Post's real address data (the shared ZIP archive):
// a few real addresses whose codes were looked up in the data file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/postara_engine/zipcode_searcher.h"
#include "core/postara_engine/zipcode_searcher_internal.h"

namespace pe = hojinavi::postara_engine;
namespace fs = std::filesystem;

TEST(RealAddressData, KnownAddressesGetTheirCodes) {
  const fs::path archive = fs::path(HOJINAVI_JAPANPOST_DIR) / "utf_ken_all.zip";
  ASSERT_TRUE(fs::exists(archive)) << "missing test data file " << archive;
  pe::ZipcodeSearcher s;
  ASSERT_TRUE(s.load_data_file(archive.string(), true));
  EXPECT_GT(s.data()->table.size(), 120000u);
  EXPECT_EQ(s.data()->pref_names.size(), 47u);
  struct Case {
    const char* address;
    const char* code;
  };
  const Case cases[] = {
      // chome ranges split into rows
      {"北海道札幌市中央区大通西３丁目６", "0600042"},
      {"北海道札幌市中央区大通西２５丁目１", "0640820"},
      {"北海道札幌市中央区北一条西６丁目１－２アーバンネット札幌ビル２Ｆ", "0600001"},
      // numbered 条 and 線
      {"北海道札幌市北区北二十四条西五丁目1-1", "0010024"},
      {"北海道旭川市東八条二十四線", "0700028"},
      {"北海道上川郡東神楽町東二線１－２", "0711562"},
      {"北海道上川郡東神楽町東5線3", "0711565"},
      {"北海道千歳市美笛１００", "0660285"},
      // the municipality followed directly by the house number
      {"茨城県猿島郡境町１２３４", "3060433"},
      {"茨城県猿島郡境町一ノ谷５", "3060422"},
      // buildings with a code per floor, and the surrounding town area
      {"東京都千代田区丸の内２－７－２ＪＰタワー１２階", "1007012"},
      {"東京都千代田区丸の内２－７－２ＪＰタワー", "1007090"},
      {"東京都新宿区西新宿１－２５－１新宿センタービル１２Ｆ", "1630612"},
      {"名古屋市中村区名駅１－１－４ＪＰタワー名古屋５階", "4506305"},
      {"東京都千代田区丸の内１－１－１", "1000005"},
      {"東京都港区六本木６丁目１０番１号", "1060032"},
      // koaza lists of house numbers
      {"愛知県名古屋市中村区名駅１－１－８", "4530002"},
      {"愛知県名古屋市中村区名駅1丁目1番12号", "4500002"},
      // 以下に掲載がない場合
      {"東京都千代田区存在町１", "1000000"},
      // Kyoto city
      {"京都府京都市中京区河原町通二条下ル一之船入町５３７－１", "6040924"},
      {"京都府京都市下京区烏丸通七条下ル東塩小路町７２１－１", "6008216"},
      {"京都市東山区清水1丁目", "6050862"},
      // ordinary town areas
      {"大阪府大阪市北区梅田１丁目１－３", "5300001"},
      {"神奈川県横浜市西区みなとみらい２－２－１", "2200012"},
      {"福岡県福岡市博多区博多駅中央街１－１", "8120012"},
      {"大阪府X市1-2", "---"},
  };
  for (const auto& c : cases) EXPECT_EQ(s.get_zipcode_from_address(c.address), c.code) << c.address;

  // The key columns equal the number removal of the joined addresses, row by row.
  const auto& t = s.data()->table;
  std::size_t mismatches = 0;
  for (std::size_t r = 0; r < t.size(); ++r) {
    using C = pe::ZipColumn;
    if (t.get(r, C::ToKoaza) !=
            pe::ZipcodeSearcherInternals::patterns(s)._remove_number_from_address(t.get(r, C::Address), false) ||
        t.get(r, C::ToKoazaWithoutPref) != pe::ZipcodeSearcherInternals::patterns(s)._remove_number_from_address(
                                               t.get(r, C::AddressWithoutPref), false)) {
      ADD_FAILURE() << "row " << r << ": " << t.get(r, C::Address);
      if (++mismatches > 5) break;
    }
  }
}

TEST(RealAddressData, CodeSearchMode) {
  const fs::path archive = fs::path(HOJINAVI_JAPANPOST_DIR) / "utf_ken_all.zip";
  ASSERT_TRUE(fs::exists(archive)) << "missing test data file " << archive;
  pe::ZipcodeSearcher s;
  ASSERT_TRUE(s.load_data_file(archive.string(), false));
  EXPECT_EQ(s.get_address_from_zipcode("１６３－０６１２"), "東京都新宿区西新宿新宿センタービル（１２階）");
  EXPECT_EQ(s.get_address_from_zipcode(1630612), "東京都新宿区西新宿新宿センタービル（１２階）");
  EXPECT_EQ(s.get_address_from_zipcode("0000000"), "---");
}
