// The line ends of the exported files: CR LF in code page 932 files on Windows (the
// line breaks inside quoted fields as well), LF in the UTF-8 kinds and on other systems.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/common/platform.h"
#include "core/output/csv_writer.h"
#include "core/output/file_type.h"
#include "core/table/cp932.h"
#include "tests/extraction/corporate_tables.h"
#include "tests/support/logged_test.h"
#include "tests/support/test_files.h"

namespace hojinavi {
namespace {

#ifdef _WIN32
// Lets the test choose its expectation in ordinary code, so both branches are compiled on each
// system.
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

class ExportLineEnds : public test::LoggedTest {
 protected:
  ExportLineEnds() : LoggedTest("hojinavi-line-ends-") {}
};

// Runs the three CSV kinds over the same two rows on each system. Just the combination of code
// page 932 and Windows expects CR LF; the other cases expect no CR at all.
TEST_F(ExportLineEnds, CodePage932OnWindowsEndsEveryLineWithCrLf) {
  // The first name contains a bare LF, to show whether a line break inside a quoted field is
  // converted like the line ends.
  const Table extraction = *with_column(test::business_table({
                                            {{"CorporateNumber", "1000000000001"},
                                             {"CorporateName", "改行\n会社"},
                                             {"Address", "東京都港区"},
                                             {"PrefCode", "13"}},
                                            {{"CorporateNumber", "2000000000002"},
                                             {"CorporateName", "二行目商事"},
                                             {"Address", "大阪府大阪市"},
                                             {"PrefCode", "27"}},
                                        }),
                                        "PostCode", Column(TextColumn::repeat("", 2)));
  for (const FileType type : {FileType::CSV_UTF8_BOM, FileType::CSV_UTF8, FileType::CSV_SHIFT_JIS}) {
    const bool cp932 = type == FileType::CSV_SHIFT_JIS;
    const auto prepared =
        prepare_dataframe_for_output(extraction, type, Scene::BY_BUSINESS_ITEMS, MatchMode::ANY, *logger, recorder());
    const auto path = dir / "out.csv";
    ASSERT_TRUE(write_csv(*prepared, path.string(), type, *logger, recorder())) << name(type);
    const std::string bytes = test::read_file(path);
    std::string text = bytes;
    // Code page 932 is decoded first so that the UTF-8 literals in the last check can be found.
    // The UTF-8 kinds are used as they are; a BOM at the front affects neither the counts nor the
    // search.
    if (cp932) {
      auto decoded = decode_cp932(bytes);
      ASSERT_TRUE(decoded.ok());
      text = decoded.text;
    }
    const auto lf = std::count(text.begin(), text.end(), '\n');
    const auto cr = std::count(text.begin(), text.end(), '\r');
    // Header, two rows, and the line break inside the first name.
    EXPECT_EQ(lf, 4) << name(type);
    const bool crlf = cp932 && WINDOWS;
    EXPECT_EQ(platform::csv_line_end(cp932), crlf ? "\r\n" : "\n");
    // With CR LF there must be as many CRs as LFs, here 4. Together with the loop below, which
    // finds a CR before each LF, this rules out a stray CR elsewhere.
    EXPECT_EQ(cr, crlf ? lf : 0) << name(type);
    if (crlf) {
      for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        // Guards the index at - 1 in the next check: an LF at position 0 would have no character
        // before it.
        ASSERT_GT(at, 0u);
        EXPECT_EQ(text[at - 1], '\r') << name(type) << " at " << at;
      }
    }
    EXPECT_NE(text.find(crlf ? "\"改行\r\n会社\"" : "\"改行\n会社\""), std::string::npos) << name(type);
  }
}

}  // namespace
}  // namespace hojinavi
