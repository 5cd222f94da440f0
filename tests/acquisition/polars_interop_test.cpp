// The cache files of `hojinavi-cli shape` read in polars as the same tables that
// polars itself makes from the same CSV files with the same shaping.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/acquisition/acquisition_support.h"
#include "tools/gen_gbizinfo/gbizinfo_generator.h"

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
  fs::copy_file("ours/by_business_item.parquet", "polars/by_patent_info.parquet",
                fs::copy_options::overwrite_existing);
  // The patent file in polars is now a copy of our business-item table, so a non-zero exit is
  // required. This check comes last because it overwrites a polars result.
  EXPECT_NE(run(node + "\"" + bench + "compare_polars.js\" ours polars >/dev/null"), 0);
}

}  // namespace
}  // namespace hojinavi
