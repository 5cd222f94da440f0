// The cache files of `hojinavi-cli shape` read in polars as the same tables that
// polars itself makes from the same CSV files with the same shaping.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/acquisition/shaping_reader.h"
#include "tests/acquisition/acquisition_support.h"
#include "tools/generators/gen_gbizinfo/gbizinfo_generator.h"

namespace hojinavi {
namespace {
namespace fs = std::filesystem;

// Drives outside programs through the shell and judges them by exit code, with -1 standing for a
// command that did not exit normally. The test generates both CSV files, shapes them with the
// command-line tool into ours and with a script into polars, and lets a second script compare the
// two directories. Each step reads what the one before left on disk, so the order is fixed.
int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PolarsInterop, ShapeOutputEqualsPolarsShaping) {
  const std::string modules = std::string(HOJINAVI_SOURCE_DIR) + "/bench/node_modules";
  if (run("command -v node >/dev/null 2>&1") != 0 || !fs::exists(modules + "/nodejs-polars")) {
    GTEST_SKIP() << "node or nodejs-polars is not installed";
  }
  test::AcquisitionFixture f;
  gen::GeneratorOptions options;
  options.seed = 11;
  options.kihon_rows = 20000;
  options.tokkyo_rows = 12000;
  ASSERT_TRUE(gen::write_kihon_csv("kihon.csv", options));
  ASSERT_TRUE(gen::write_tokkyo_csv("tokkyo.csv", options));
  fs::create_directories("polars");
  const std::string bench = std::string(HOJINAVI_SOURCE_DIR) + "/bench/acquisition/";
  ASSERT_EQ(run(std::string("\"") + HOJINAVI_BINARY_DIR +
                "/hojinavi-cli\" shape --kihon kihon.csv --tokkyo tokkyo.csv --out ours >/dev/null 2>&1"),
            0);
  const std::string node = "NODE_PATH=\"" + modules + "\" node ";
  ASSERT_EQ(run(node + "\"" + bench + "shape_polars.js\" kihon.csv tokkyo.csv polars >/dev/null"), 0);
  EXPECT_EQ(run(node + "\"" + bench + "compare_polars.js\" ours polars >compare.txt"), 0)
      << test::read_file("compare.txt");
  // The comparison does notice a difference.
  fs::copy_file("ours/by_business_item.parquet", "polars/by_patent_info.parquet", fs::copy_options::overwrite_existing);
  EXPECT_NE(run(node + "\"" + bench + "compare_polars.js\" ours polars >/dev/null"), 0);
}

// The width checks of the shaping refuse the files that polars refuses under the
// same schema: a header narrower or wider than the layout (a column lost or
// gained), a line with more fields. A line with fewer fields polars fills with
// missing values; the shaping refuses it too, since a line that lost a field
// would otherwise be taken with its values under the wrong columns.
TEST(PolarsInterop, WidthChecksRefuseWhatPolarsRefuses) {
  const std::string modules = std::string(HOJINAVI_SOURCE_DIR) + "/bench/node_modules";
  if (run("command -v node >/dev/null 2>&1") != 0 || !fs::exists(modules + "/nodejs-polars")) {
    GTEST_SKIP() << "node or nodejs-polars is not installed";
  }
  test::AcquisitionFixture f;
  using hojinavi::DownloadData;
  gen::GeneratorOptions options;
  options.seed = 5;
  options.kihon_rows = 40;
  options.tokkyo_rows = 40;
  // The generated files written again without quotes (commas, quotes and line
  // breaks in values become blanks), so that lines and fields can be cut by hand.
  auto plain = [](DownloadData member, const std::string& csv) {
    CsvReadOptions read;
    read.column_names = column_names(member);
    const auto table = read_csv_buffer(csv, read);
    EXPECT_TRUE(table.ok()) << table.error();
    std::string out;
    for (std::size_t c = 0; c < read.column_names.size(); ++c) out += (c ? "," : "") + read.column_names[c];
    out += "\n";
    for (std::size_t r = 0; table.ok() && r < table->num_rows(); ++r) {
      for (std::size_t c = 0; c < table->num_columns(); ++c) {
        std::string value(table->column(c).text()->view(r));
        for (char& ch : value) {
          if (ch == ',' || ch == '"' || ch == '\n' || ch == '\r') ch = ' ';
        }
        out += (c ? "," : "") + value;
      }
      out += "\n";
    }
    return out;
  };
  const std::string kihon = plain(DownloadData::KIHON_JOHO, gen::kihon_csv(options));
  const std::string tokkyo = plain(DownloadData::TOKKYO_JOHO, gen::tokkyo_csv(options));
  // Each line of the text with the field at `column` removed (line breaks only
  // between records, commas only between fields: the generator's text is plain),
  // or with one more empty field when `column` is npos.
  auto lines_edited = [](const std::string& csv, std::size_t column, std::size_t first_line = 0) {
    std::string out;
    std::size_t from = 0, line = 0;
    for (std::size_t end; (end = csv.find('\n', from)) != std::string::npos; from = end + 1, ++line) {
      std::string text = csv.substr(from, end - from);
      if (line >= first_line) {
        if (column == std::string::npos) {
          text += ",";
        } else {
          std::size_t begin = 0;
          for (std::size_t k = 0; k < column; ++k) begin = text.find(',', begin) + 1;
          const std::size_t stop = text.find(',', begin);
          text.erase(begin == 0 ? 0 : begin - 1, stop == std::string::npos ? std::string::npos : stop - begin + 1);
        }
      }
      out += text + "\n";
    }
    return out;
  };
  const std::size_t first_row = kihon.find('\n') + 1;
  const std::size_t third_row = kihon.find('\n', kihon.find('\n', first_row) + 1) + 1;
  std::string half_patent;
  {
    std::string cut = tokkyo;
    for (int k = 0; k < 8; ++k) cut = lines_edited(cut, 8);
    half_patent = cut;
  }
  std::string short_third = kihon;
  {
    const std::size_t end = kihon.find('\n', third_row);
    const std::size_t comma = kihon.rfind(',', end);
    short_third.erase(comma, end - comma);
  }
  struct Case {
    const char* what;
    DownloadData member;
    std::string csv;
    bool polars_accepts;
    bool accepted;
  };
  const DownloadData KIHON = DownloadData::KIHON_JOHO, TOKKYO = DownloadData::TOKKYO_JOHO;
  const std::vector<Case> cases = {
      {"the generated basic information", KIHON, kihon, true, true},
      {"the generated patent information", TOKKYO, tokkyo, true, true},
      {"column 16 removed from the header and every line", KIHON, lines_edited(kihon, 15), false, false},
      {"one more field on the header and every line", KIHON, lines_edited(kihon, std::string::npos), false, false},
      {"one more field on every line but the header", KIHON, lines_edited(kihon, std::string::npos, 1), false, false},
      {"the patent information with 8 of its 16 columns", TOKKYO, half_patent, false, false},
      {"a header of 1 M empty fields", KIHON, std::string(1'000'000, ',') + "\n" + kihon.substr(first_row), false,
       false},
      {"a header of one field", KIHON, "CorporateNumber\n" + kihon.substr(first_row), false, false},
      {"the third line without its last field", KIHON, short_third, true, false},
  };
  const std::string node =
      "NODE_PATH=\"" + modules + "\" node \"" + HOJINAVI_SOURCE_DIR + "/tests/acquisition/polars_verdict.js\" ";
  for (const Case& c : cases) {
    test::write_file("input.csv", c.csv);
    std::string names;
    for (const auto& name : column_names(c.member)) names += (names.empty() ? "" : ",") + name;
    ASSERT_EQ(run(node + "input.csv " + names + " >verdict.txt"), 0) << c.what;
    const std::string verdict = test::read_file("verdict.txt");
    EXPECT_EQ(verdict.starts_with("accepted"), c.polars_accepts) << c.what << ": polars " << verdict;
    const auto shaped = c.member == KIHON ? downloader::read_and_shape_kihon_file("input.csv")
                                          : downloader::read_and_shape_tokkyo_file("input.csv");
    EXPECT_EQ(shaped.ok(), c.accepted) << c.what << ": " << (shaped.ok() ? "accepted" : shaped.error());
  }
}

}  // namespace
}  // namespace hojinavi
