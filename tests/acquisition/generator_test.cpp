// The data generator: deterministic, both layouts, the variety the shaping needs.
#include <gtest/gtest.h>

#include <set>

#include "core/common/constants.h"
#include "tests/acquisition/acquisition_support.h"
#include "tools/generators/gen_gbizinfo/gbizinfo_generator.h"

namespace hojinavi {
namespace {
using namespace downloader::internal;

// Row counts must not influence the rows already produced: b differs from a only in having 6000
// basic rows instead of 3000, and its text has to begin with a's whole text, byte for byte. c
// changes nothing but the seed, so a difference there shows that the seed reaches the output.
TEST(Generator, SameSeedSameBytesAndLargerFilesExtendSmallerOnes) {
  gen::GeneratorOptions a;
  a.seed = 5;
  a.kihon_rows = 3000;
  a.tokkyo_rows = 1000;
  gen::GeneratorOptions b = a;
  b.kihon_rows = 6000;
  EXPECT_EQ(gen::kihon_csv(a), gen::kihon_csv(a));
  EXPECT_EQ(gen::tokkyo_csv(a), gen::tokkyo_csv(a));
  const std::string small = gen::kihon_csv(a);
  EXPECT_EQ(gen::kihon_csv(b).substr(0, small.size()), small);
  gen::GeneratorOptions c = a;
  c.seed = 6;
  EXPECT_NE(gen::kihon_csv(c), small);
}

// Both generated texts are parsed back first, so the counts below are taken from field values, not
// raw CSV. One pass over the basic rows tallies each variety, and the patent rows then go through
// the real read and shaping steps.
TEST(Generator, ContentCoversWhatTheShapingMeets) {
  gen::GeneratorOptions options;
  options.seed = 2;
  options.kihon_rows = 20000;
  options.tokkyo_rows = 10000;
  CsvReadOptions read;
  read.column_names = column_names(DownloadData::KIHON_JOHO);
  auto kihon = read_csv_buffer(gen::kihon_csv(options), read);
  ASSERT_TRUE(kihon) << kihon.error();
  ASSERT_EQ(kihon->num_rows(), 20000u);
  read.column_names = column_names(DownloadData::TOKKYO_JOHO);
  auto tokkyo = read_csv_buffer(gen::tokkyo_csv(options), read);
  ASSERT_TRUE(tokkyo) << tokkyo.error();
  ASSERT_EQ(tokkyo->num_rows(), 10000u);

  std::set<int> prefectures;
  std::size_t without_prefecture = 0, empty_address = 0, kept = 0, long_dates = 0, quotes = 0, commas = 0, breaks = 0;
  std::set<std::string> statuses;
  const TextColumn& address = *kihon->text("Address");
  const TextColumn& status = *kihon->text("Status");
  const TextColumn& items = *kihon->text("BusinessItemList");
  const TextColumn& updated = *kihon->text("LastUpdated");
  const TextColumn& name = *kihon->text("CorporateName");
  const TextColumn& title = *kihon->text("RepresentativeTitle");
  for (std::size_t i = 0; i < kihon->num_rows(); ++i) {
    const int code = get_pref_code(address.view(i));
    if (code > 0) prefectures.insert(code);
    // An empty address is counted apart, so without_prefecture holds only addresses with text for
    // which get_pref_code gives 0.
    if (address.view(i).empty())
      ++empty_address;
    else if (code == 0)
      ++without_prefecture;
    statuses.insert(std::string(status.view(i)));
    if (!items.view(i).empty() && status.view(i).empty() && !address.view(i).empty()) {
      ++kept;
      // Ascending three-digit item numbers separated by commas.
      const std::string list(items.view(i));
      // Starting from 0 with a strict comparison also rejects a repeated number or a leading 000.
      int last = 0;
      // Each step skips three digits and a comma: "101,205" is read at 0 and 4, and 8 is past its
      // length of 7.
      for (std::size_t pos = 0; pos < list.size(); pos += 4) {
        const int number = std::stoi(list.substr(pos, 3));
        EXPECT_GT(number, last) << list;
        last = number;
      }
    }
    // A plain date such as 2024-01-05 has exactly 10 characters, so only longer values count.
    if (count_chars(updated.view(i)) > 10) ++long_dates;
    // Quotes, commas and line breaks inside a parsed value show that the CSV quoting survived the
    // round trip.
    if (name.view(i).find('"') != std::string_view::npos) ++quotes;
    if (name.view(i).find(',') != std::string_view::npos) ++commas;
    if (title.view(i).find('\n') != std::string_view::npos) ++breaks;
  }
  EXPECT_EQ(prefectures.size(), 47u);
  EXPECT_GT(without_prefecture, 100u);
  EXPECT_GT(empty_address, 10u);
  // The empty status is one member of this set, as the kept rows need it, so more than 2 means at
  // least two non-empty ones.
  EXPECT_GT(statuses.size(), 2u);
  EXPECT_GT(kept, 400u);  // about 3 %
  EXPECT_LT(kept, 800u);
  EXPECT_GT(long_dates, 15000u);
  EXPECT_GT(quotes, 50u);
  EXPECT_GT(commas, 50u);
  EXPECT_GT(breaks, 5u);
  // Patent rows collapse when made distinct in the kept columns.
  test::AcquisitionFixture f;
  test::write_file("t.csv", gen::tokkyo_csv(options));
  auto src = read_file("t.csv", DownloadData::TOKKYO_JOHO, f.quiet());
  ASSERT_TRUE(src);
  auto shaped = process_data(*src, DownloadData::TOKKYO_JOHO, f.quiet());
  ASSERT_TRUE(shaped);
  EXPECT_LT(shaped->num_rows(), 5000u);
}

// The two shares of distinct patent rows: the clustered default, and nearly all
// distinct as in the real file; the basic information is the same either way.
TEST(Generator, DistinctPatentRowsShareFollowsTheOption) {
  struct Case {
    bool distinct_patents;
    double low, high;  // share of the rows with an address that stay distinct
  };
  // The seed stays at its default in both cases, so only the flag moves the share.
  for (const Case c : {Case{false, 0.05, 0.5}, Case{true, 0.97, 1.0}}) {
    gen::GeneratorOptions options;
    options.kihon_rows = 20000;
    options.tokkyo_rows = 20000;
    options.distinct_patents = c.distinct_patents;
    const std::string csv = gen::tokkyo_csv(options);
    test::AcquisitionFixture f;
    test::write_file("t.csv", csv);
    auto src = read_file("t.csv", DownloadData::TOKKYO_JOHO, f.quiet());
    ASSERT_TRUE(src);
    auto shaped = process_data(*src, DownloadData::TOKKYO_JOHO, f.quiet());
    ASSERT_TRUE(shaped);
    CsvReadOptions read;
    read.column_names = column_names(DownloadData::TOKKYO_JOHO);
    auto rows = read_csv_buffer(csv, read);
    ASSERT_TRUE(rows) << rows.error();
    const TextColumn& address = *rows->text("Address");
    std::size_t with_address = 0;
    // Only rows with an address form the base. With 19000 of 20000 addressed and 18800 left after
    // shaping, the share is 0.989 and passes; over all rows it would be 0.94 and fail.
    for (std::size_t i = 0; i < rows->num_rows(); ++i) with_address += address.view(i).empty() ? 0 : 1;
    const double share = static_cast<double>(shaped->num_rows()) / static_cast<double>(with_address);
    EXPECT_GE(share, c.low) << c.distinct_patents;
    EXPECT_LE(share, c.high) << c.distinct_patents;
    // The flag is flipped relative to the current case, so despite its name this is the distinct
    // variant in the first round.
    gen::GeneratorOptions plain = options;
    plain.distinct_patents = !c.distinct_patents;
    EXPECT_EQ(gen::kihon_csv(plain), gen::kihon_csv(options));
  }
}

}  // namespace
}  // namespace hojinavi
