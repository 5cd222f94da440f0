#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "core/table/csv.h"
#include "core/common/file_io.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace hojinavi {
namespace {

namespace fs = std::filesystem;
using OptText = std::vector<std::optional<std::string>>;

std::vector<OptText> rows_of(const Table& t) {
  std::vector<OptText> rows(t.num_rows());
  for (std::size_t c = 0; c < t.num_columns(); ++c) {
    const TextColumn* col = t.column(c).text();
    for (std::size_t i = 0; i < t.num_rows(); ++i) {
      if (col->is_null(i))
        rows[i].push_back(std::nullopt);
      else
        rows[i].emplace_back(col->view(i));
    }
  }
  return rows;
}

CsvReadOptions schema(std::vector<std::string> names, bool header = false) {
  CsvReadOptions o;
  o.column_names = std::move(names);
  o.has_header = header;
  return o;
}

using test::read_file;

TEST(CsvRead, QuotingLineEndsAndShortLines) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<OptText> rows;
  };
  std::vector<Case> cases = {
      {"plain LF", "a,b,c\n1,2,3\n", {{"1", "2", "3"}}},
      {"CR LF and no final line end", "h1,h2,h3\r\n1,2,3\r\n4,5,6", {{"1", "2", "3"}, {"4", "5", "6"}}},
      {"quoted comma, quote and line breaks",
       "h\n\"a,b\",\"say \"\"hi\"\"\",\"l1\nl2\r\nl3\"\n",
       {{"a,b", "say \"hi\"", "l1\nl2\r\nl3"}}},
      {"empty fields are empty text", "h\n,,\n\"\",x,\n", {{"", "", ""}, {"", "x", ""}}},
      {"short line gives missing values", "h\n1\n1,2\n", {{"1", std::nullopt, std::nullopt}, {"1", "2", std::nullopt}}},
      {"empty lines are skipped", "h\n\n1,2,3\n\r\n\n4,5,6\n\n", {{"1", "2", "3"}, {"4", "5", "6"}}},
      {"byte-order mark skipped", "\xEF\xBB\xBFh\n1,2,3\n", {{"1", "2", "3"}}},
      {"quoted header with line break", "\"h\nx\",b\n1,2,3\n", {{"1", "2", "3"}}},
      {"lone CR inside a field is data", "h\na\rb,2,3\n", {{"a\rb", "2", "3"}}},
      {"quote inside an unquoted field is data", "h\nab\"c,2,3\n", {{"ab\"c", "2", "3"}}},
      {"trailing comma at end of input", "h\n1,2,", {{"1", "2", ""}}},
      {"UTF-8 text", "h\n東京都,①,😀\n", {{"東京都", "①", "😀"}}},
      {"only a header", "a,b,c\n", {}},
      {"empty input", "", {}},
  };
  for (const auto& c : cases) {
    auto t = read_csv_buffer(c.input, schema({"A", "B", "C"}, true));
    ASSERT_TRUE(t.ok()) << c.name << ": " << t.error();
    EXPECT_EQ(t->column_names(), (std::vector<std::string>{"A", "B", "C"})) << c.name;
    EXPECT_EQ(rows_of(*t), c.rows) << c.name;
  }
}

TEST(CsvRead, ErrorsNameTheLine) {
  struct Case {
    std::string input;
    std::string error_start;
  };
  std::vector<Case> cases = {
      {"h\n1,2\n1,2,3,4\n", "line 3: more fields"},
      {"h\n\"multi\nline\",2\n1,2,3,4\n", "line 4: more fields"},
      {"h\n1,2\n\"open,2\n3,4\n", "line 3: a quoted field is not closed"},
      {"h\n1,2\n3,\xFF\n", "line 3: the text is not valid UTF-8"},
      {"h\n1,\xED\xA0\x80\n", "line 2: the text is not valid UTF-8"},  // surrogate
      {"h\n\"ab\"c,2\n", "line 2: unexpected character"},
      {"\"h\n", "line 1: a quoted field is not closed"},
  };
  for (const auto& c : cases) {
    auto t = read_csv_buffer(c.input, schema({"A", "B", "C"}, true));
    ASSERT_FALSE(t.ok()) << c.input;
    EXPECT_EQ(t.error().rfind(c.error_start, 0), 0u) << t.error();
  }
  EXPECT_FALSE(read_csv_buffer("x", schema({})).ok());
  EXPECT_FALSE(read_csv_buffer("x", schema({"a", "a"})).ok());
}

// The header is the first record as the grammar reads it: a quote inside an
// unquoted header field is text, blank lines before it are skipped, and its
// errors name their line like any other record's.
TEST(CsvRead, HeaderIsTheFirstRecordOfTheGrammar) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<OptText> rows;        // when the read succeeds
    std::vector<std::string> header;  // read_csv_header of the input
  };
  std::vector<Case> cases = {
      {"stray quote in an unquoted header field",
       "a\"b,c\n1,2,3\n4,5,6\n7,\"8\",9\n",
       {{"1", "2", "3"}, {"4", "5", "6"}, {"7", "8", "9"}},
       {"a\"b", "c"}},
      {"blank line before the header", "\nh1,h2\n1,2,3\n", {{"1", "2", "3"}}, {"h1", "h2"}},
      {"CR LF blank lines before the header", "\r\n\r\nh1,h2\r\n1,2,3\r\n", {{"1", "2", "3"}}, {"h1", "h2"}},
      {"blank lines after a byte-order mark", "\xEF\xBB\xBF\n\nh\n1,2,3\n", {{"1", "2", "3"}}, {"h"}},
      {"doubled quotes in a quoted header field", "\"a\"\"b\",c\n1,2,3\n", {{"1", "2", "3"}}, {"a\"b", "c"}},
      {"header with more fields than the schema", "a,b,c,d,e\n1,2,3\n", {{"1", "2", "3"}}, {"a", "b", "c", "d", "e"}},
  };
  for (const auto& c : cases) {
    auto t = read_csv_buffer(c.input, schema({"A", "B", "C"}, true));
    ASSERT_TRUE(t.ok()) << c.name << ": " << t.error();
    EXPECT_EQ(rows_of(*t), c.rows) << c.name;
    auto h = read_csv_header(c.input);
    ASSERT_TRUE(h.ok()) << c.name << ": " << h.error();
    EXPECT_EQ(*h, c.header) << c.name;
  }
  struct Bad {
    std::string input;
    std::string error_start;
  };
  std::vector<Bad> bad = {
      {"\n\"h\n1,2,3\n", "line 2: a quoted field is not closed"},
      {"\"h\"x,b\n1,2,3\n", "line 1: unexpected character after a closing quote"},
      {"\n\nh\xFF\n1,2,3\n", "line 3: the text is not valid UTF-8"},
  };
  for (const auto& b : bad) {
    auto t = read_csv_buffer(b.input, schema({"A", "B", "C"}, true));
    ASSERT_FALSE(t.ok()) << b.input;
    EXPECT_EQ(t.error().rfind(b.error_start, 0), 0u) << t.error();
    auto h = read_csv_header(b.input);
    ASSERT_FALSE(h.ok()) << b.input;
    EXPECT_EQ(h.error().rfind(b.error_start, 0), 0u) << h.error();
  }
  // From a file: the header is found after blank lines, and a stray quote does
  // not make it run on into the data.
  const test::TempDir dir("hojinavi-table-");
  const auto path = dir / "header.csv";
  {
    std::ofstream out(path, std::ios::binary);
    out << "\n\nna\"me,b\n";
    for (int i = 0; i < 20000; ++i) out << i << ",\"x\ny\"\n";
  }
  auto h = read_csv_file_header(path);
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(*h, (std::vector<std::string>{"na\"me", "b"}));
  auto t = read_csv_file(path, schema({"A", "B"}, true));
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->num_rows(), 20000u);
}

// Paths are UTF-8 text: a file in a folder named in Japanese is read like any other.
TEST(CsvRead, FilesInAFolderNamedInJapanese) {
  const test::TempDir dir("hojinavi-table-");
  const fs::path folder = dir.path() / path_from_utf8("法人データ");
  fs::create_directories(folder);
  const fs::path file = folder / path_from_utf8("一覧.csv");
  std::ofstream(file, std::ios::binary) << "法人番号,名称\n1,株式会社\n";
  const std::string path = path_to_utf8(file);
  auto h = read_csv_file_header(path);
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(*h, (std::vector<std::string>{"法人番号", "名称"}));
  auto t = read_csv_file(path, schema({"A", "B"}, true));
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->num_rows(), 1u);
}

TEST(CsvRead, FileErrorsAreValues) {
  const test::TempDir dir("hojinavi-table-");
  auto missing = read_csv_file(dir / "none.csv", schema({"a"}));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("none.csv"), std::string::npos);
}

// Builds a multi-chunk input with quoted line breaks everywhere, so that chunk
// splits land inside quoted fields, and checks it parses like one thread.
std::string big_input(std::size_t rows, bool bad_at_end) {
  std::string s = "id,text,n\n";
  for (std::size_t i = 0; i < rows; ++i) {
    s += std::to_string(i);
    s += ",\"";
    for (int k = 0; k < 3; ++k) s += "line " + std::to_string(i) + " part " + std::to_string(k) + "\n\"\",";
    s += "\",";
    s += std::to_string(i % 10);
    s += (i % 3 == 0) ? "\r\n" : "\n";
  }
  if (bad_at_end) s += "1,2,3,4\n";
  return s;
}

TEST(CsvRead, ParallelChunksMatchSequentialParse) {
  const std::size_t rows = 300000;
  std::string input = big_input(rows, false);
  ASSERT_GT(input.size(), 20u << 20);
  CsvReadOptions par = schema({"id", "text", "n"}, true);
  par.num_threads = 8;
  CsvReadOptions seq = par;
  seq.num_threads = 1;
  auto a = read_csv_buffer(input, par);
  auto b = read_csv_buffer(input, seq);
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  ASSERT_EQ(a->num_rows(), rows);
  EXPECT_TRUE(a->equals(*b));
  EXPECT_EQ(a->text("id")->view(rows - 1), std::to_string(rows - 1));
  EXPECT_EQ(a->text("text")->view(7), "line 7 part 0\n\",line 7 part 1\n\",line 7 part 2\n\",");

  std::string bad = big_input(rows, true);
  auto e = read_csv_buffer(bad, par);
  ASSERT_FALSE(e.ok());
  // Header line + 4 physical lines per row, then the bad line.
  EXPECT_EQ(e.error().rfind("line " + std::to_string(1 + rows * 4 + 1) + ": more fields", 0), 0u) << e.error();
}

TEST(CsvRead, ChunkTransformIsFusedAndOrdered) {
  std::string input = big_input(150000, false);
  CsvReadOptions o = schema({"id", "text", "n"}, true);
  o.num_threads = 6;
  auto t = read_csv_buffer(input, o, [](Table chunk) -> Expected<Table> {
    Table kept = filter_rows(chunk, [&](std::size_t i) { return chunk.text("n")->view(i) == "3"; });
    return select(kept, {"n", "id"});
  });
  ASSERT_TRUE(t.ok()) << t.error();
  ASSERT_EQ(t->num_rows(), 15000u);
  EXPECT_EQ(t->column_names(), (std::vector<std::string>{"n", "id"}));
  for (std::size_t i = 0; i < t->num_rows(); ++i) ASSERT_EQ(t->text("id")->view(i), std::to_string(i * 10 + 3));
  auto failed = read_csv_buffer(input, o, [](Table) -> Expected<Table> { return make_error("stop here"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "stop here");
}

TEST(CsvWrite, QuotingNullsNumbersAndBom) {
  Table t =
      *Table::make({"name", "note", "PrefCode"},
                   {Column(TextColumn::from_optional({"a,b", "say \"x\"", std::nullopt, "l1\nl2", "cr\r", "plain"})),
                    Column(TextColumn::from({"", "x", "y", "z", "w", "東京"})),
                    Column(UInt8Column::from_optional({0, 13, 47, std::nullopt, 100, 255}))});
  auto s = write_csv_string(t);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(
      *s,
      "name,note,PrefCode\n\"a,b\",,0\n\"say \"\"x\"\"\",x,13\n,y,47\n\"l1\nl2\",z,\n\"cr\r\",w,100\nplain,東京,255\n");
  CsvWriteOptions bom;
  bom.encoding = CsvEncoding::UTF8_BOM;
  bom.header = false;
  auto b = write_csv_string(*select(t, {"note"}), bom);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, "\xEF\xBB\xBF\nx\ny\nz\nw\n東京\n");
  CsvWriteOptions crlf;
  crlf.crlf = true;
  auto c = write_csv_string(*take(t, Selection{3}), crlf);
  EXPECT_EQ(*c, "name,note,PrefCode\r\n\"l1\r\nl2\",z,\r\n");
}

TEST(CsvWrite, WriteThenReadRoundTripsManyRows) {
  const test::TempDir dir("hojinavi-table-");
  TextColumnBuilder a, b;
  for (int i = 0; i < 100000; ++i) {
    a.append("会社" + std::to_string(i) + (i % 5 == 0 ? ",\"x\"\n" : ""));
    b.append(i % 7 == 0 ? "" : "v" + std::to_string(i));
  }
  Table t = *Table::make({"a", "b"}, {Column(a.finish()), Column(b.finish())});
  auto path = dir / "out.csv";
  ASSERT_TRUE(write_csv_file(t, path).ok());
  auto back = read_csv_file(path, schema({"a", "b"}, true));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(back->equals(t));
}

// Blocks where most fields need quotes (a field of quotes doubles in size) and
// plain fields of every length around 16 and 64 bytes (the reader's search
// steps) and longer: written, then read back equal.
TEST(CsvWrite, QuoteHeavyBlocksAndFieldLengthsRoundTrip) {
  const test::TempDir dir("hojinavi-table-");
  TextColumnBuilder quotes, plain, mixed, longer;
  for (int i = 0; i < 20000; ++i) {
    quotes.append(std::string(static_cast<std::size_t>(i % 40), '"'));
    plain.append(std::string(static_cast<std::size_t>(i % 35), static_cast<char>('a' + i % 26)));
    longer.append(std::string(static_cast<std::size_t>(i * 7 % 201), static_cast<char>('A' + i % 26)));
    std::string m(static_cast<std::size_t>(i % 33), 'x');
    if (!m.empty()) m[static_cast<std::size_t>(i) % m.size()] = ",\"\n\r"[i % 4];
    mixed.append(m);
  }
  Table t = *Table::make({"q", "p", "m", "l"}, {Column(quotes.finish()), Column(plain.finish()), Column(mixed.finish()),
                                                Column(longer.finish())});
  auto path = dir / "quotes.csv";
  ASSERT_TRUE(write_csv_file(t, path).ok());
  auto back = read_csv_file(path, schema({"q", "p", "m", "l"}, true));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_TRUE(back->equals(t));
}

TEST(CsvWrite, Cp932EncodesWindowsCharactersAndFailsNamingTheFirstOther) {
  const test::TempDir dir("hojinavi-table-");
  Table ok = Table::from_text({"会社名", "住所"}, {{"①㈱～", "東京都\\"}, {"ｶﾌﾞｼｷ", "髙﨑"}});
  CsvWriteOptions o;
  o.encoding = CsvEncoding::CP932;
  auto s = write_csv_string(ok, o);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(*s,
            "\x89\xEF\x8E\xD0\x96\xBC,\x8F\x5A\x8F\x8A\n\x87\x40\x87\x8A\x81\x60,\x93\x8C\x8B\x9E\x93\x73\x5C\n"
            "\xB6\xCC\xDE\xBC\xB7,\xFB\xFC\xFA\xB1\n");

  Table bad = Table::from_text({"会社名"}, {{"ok"}, {"a😀b🍣"}});
  const fs::path path = path_from_utf8(dir / "bad.csv");
  {
    std::ofstream keep(path);
    keep << "existing";
  }
  Status st = write_csv_file(bad, path.string(), o);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("U+1F600"), std::string::npos) << st.error();
  EXPECT_NE(st.error().find("row 2"), std::string::npos) << st.error();
  EXPECT_NE(st.error().find("会社名"), std::string::npos) << st.error();
  EXPECT_EQ(read_file(path), "existing");
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

  Table bad_header = Table::from_text({"😀"}, {{"x"}});
  auto h = write_csv_string(bad_header, o);
  ASSERT_FALSE(h.ok());
  EXPECT_NE(h.error().find("header"), std::string::npos);
  o.encoding = CsvEncoding::UTF8;
  EXPECT_TRUE(write_csv_file(bad, path.string(), o).ok());
  EXPECT_EQ(read_file(path), "会社名\nok\na😀b🍣\n");
}

TEST(CsvWrite, UnwritablePathIsAnError) {
  const test::TempDir dir("hojinavi-table-");
  Table t = Table::from_text({"a"}, {{"x"}});
  EXPECT_FALSE(write_csv_file(t, dir / "no/such/folder/x.csv").ok());
  EXPECT_FALSE(write_csv_file(t, dir / "").ok());
}

TEST(Utf8, FindInvalid) {
  struct Case {
    std::string text;
    std::size_t bad;
  };
  const auto npos = std::string_view::npos;
  std::vector<Case> cases = {
      {"plain ascii that is longer than sixteen bytes", npos},
      {"東京😀", npos},
      {"ab\x80", 2},
      {"\xC0\xAF", 0},                   // overlong
      {"x\xE0\x80\xAF", 1},              // overlong
      {"\xF4\x90\x80\x80", 0},           // above U+10FFFF
      {"0123456789abcdef\xE6\x9D", 16},  // truncated
  };
  for (const auto& c : cases) EXPECT_EQ(find_invalid_utf8(c.text), c.bad) << c.text;
}

// The first invalid position by code points: a lead byte gives the length and
// the least code point of that length; each continuation must be 10xxxxxx.
std::size_t first_invalid_by_code_points(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned c = p[i];
    std::size_t len;
    std::uint32_t cp, least;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC0 && c < 0xE0) {
      len = 2, cp = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c < 0xF0) {
      len = 3, cp = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c < 0xF8) {
      len = 4, cp = c & 0x07, least = 0x10000;
    } else {
      return i;
    }
    if (i + len > text.size()) return i;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += len;
  }
  return std::string_view::npos;
}

// Every byte pair, and every lead of a longer sequence with every second byte
// and telling third and fourth bytes, placed across the 16-, 32- and 64-byte
// steps of the whole-text checks, in ASCII and in Japanese surroundings.
TEST(Utf8, FindInvalidAgreesWithCodePointDecodingAcrossBlockSteps) {
  const std::vector<unsigned> later = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xE3, 0xF0, 0xFF};
  std::vector<std::string> sequences;
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      sequences.push_back({static_cast<char>(a), static_cast<char>(b)});
      if (a < 0xE0) continue;
      for (unsigned c : later) {
        sequences.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        if (a < 0xF0) continue;
        for (unsigned d : later) {
          sequences.push_back({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
        }
      }
    }
  }
  const std::string kana = "株式会社東京都千代田区丸の内一丁目";  // 3-byte characters
  const std::vector<std::pair<std::string, std::size_t>> places = {
      {std::string(14, 'a'), 40}, {std::string(30, 'a'), 40},     {std::string(61, 'a'), 40},
      {std::string(62, 'a'), 40}, {std::string(63, 'a'), 0},      {std::string(61, 'a') + "\xC3\xA9", 100},
      {kana.substr(0, 63), 65},   {kana.substr(0, 45) + "x", 30}, {kana.substr(0, 30) + "x", 40}};
  for (const auto& [before, after] : places) {
    for (const auto& sequence : sequences) {
      const std::string text = before + sequence + std::string(after, 'z');
      const std::size_t expected = first_invalid_by_code_points(text);
      ASSERT_EQ(find_invalid_utf8(text), expected)
          << "sequence " << testing::PrintToString(sequence) << " after " << before.size() << " bytes";
    }
  }
  // Long valid Japanese text, then one bad byte at each position of a 64-byte stretch.
  std::string long_text;
  while (long_text.size() < 5000) long_text += kana + "😀,\n" + "é";
  EXPECT_EQ(find_invalid_utf8(long_text), std::string_view::npos);
  for (std::size_t at = 4000; at < 4064; ++at) {
    std::string broken = long_text;
    broken[at] = '\xFF';  // a lead byte before it, when it cut into a character, is the first invalid one
    EXPECT_EQ(find_invalid_utf8(broken), first_invalid_by_code_points(broken)) << at;
    EXPECT_NE(find_invalid_utf8(broken), std::string_view::npos);
    broken = long_text.substr(0, at);  // cut anywhere: an open sequence at the very end
    EXPECT_EQ(find_invalid_utf8(broken), first_invalid_by_code_points(broken)) << at;
  }
}

}  // namespace
}  // namespace hojinavi
