/*
 * Checks the column and table types first, then the operations that derive new tables from old
 * ones: select, filter, take, join, distinct, sort and concat. Small literal tables pin exact
 * results, with missing and empty text kept apart. Large generated tables are compared with an
 * answer worked out separately, row by row or by the standard library. Helpers turn columns into
 * plain vectors so that a whole column is compared in one expectation. Bad input is expected to
 * come back as a result whose ok() is false.
 */
#include "core/table/table.h"

#include <gtest/gtest.h>

#include "tests/support/random_table.h"

#include <optional>
#include <tuple>

namespace hojinavi {
namespace {

using OptText = std::vector<std::optional<std::string>>;

// Copies a text column into optionals, so that a missing value and an empty text compare as
// different. If the column is absent or not text, the expectation is recorded and an empty vector
// returned; a fatal ASSERT cannot be used in a function that returns a value.
std::vector<std::optional<std::string>> texts(const Table& t, const std::string& name) {
  std::vector<std::optional<std::string>> out;
  const TextColumn* c = t.text(name);
  EXPECT_NE(c, nullptr) << name;
  if (!c) return out;
  for (std::size_t i = 0; i < c->size(); ++i) {
    if (c->is_null(i))
      out.push_back(std::nullopt);
    else
      out.emplace_back(c->view(i));
  }
  return out;
}

// Integer twin of texts(). Missing values become -1, which no 8-bit unsigned value can equal, so a
// stored 0 and a missing entry stay distinguishable.
std::vector<int> u8s(const Table& t, const std::string& name) {
  std::vector<int> out;
  const UInt8Column* c = t.uint8(name);
  EXPECT_NE(c, nullptr) << name;
  if (!c) return out;
  for (std::size_t i = 0; i < c->size(); ++i) out.push_back(c->is_null(i) ? -1 : c->value(i));
  return out;
}

// Takes names and columns by value and moves them on, so that the literal lists in the tests can
// be passed directly. A rejected shape shows up here with its error text.
Table make(std::vector<std::string> names, std::vector<Column> cols) {
  auto t = Table::make(std::move(names), std::move(cols));
  EXPECT_TRUE(t.ok()) << t.error();
  return *t;
}

// An empty text and a missing one both add no bytes; only the validity entry tells them apart,
// which is why rows 1 and 2 are checked for both.
TEST(TableColumns, BuilderKeepsValuesAndMissingValues) {
  TextColumnBuilder b;
  b.append("a");
  b.append("");
  b.append_null();
  b.append("日本");
  auto c = b.finish();
  ASSERT_EQ(c->size(), 4u);
  EXPECT_EQ(c->view(0), "a");
  EXPECT_FALSE(c->is_null(1));
  EXPECT_EQ(c->view(1), "");
  EXPECT_TRUE(c->is_null(2));
  EXPECT_EQ(c->view(3), "日本");
  EXPECT_EQ(c->null_count(), 1u);
  // Four rows need five 8-byte offsets and four validity bytes. With 7 bytes of text ("a" plus two
  // 3-byte characters) the total is 7 + 40 + 4 = 51.
  EXPECT_EQ(c->estimated_size(), c->bytes().size() + 5 * 8 + 4);
}

// Each rejected call breaks one rule. {0, 2, 1, 3}, for instance, has the right first and last
// offsets, so only the step back from 2 to 1 can cause the refusal.
TEST(TableColumns, MakeRejectsInconsistentBuffers) {
  EXPECT_FALSE(TextColumn::make("abc", {0, 2}).ok());         // last offset != size
  EXPECT_FALSE(TextColumn::make("abc", {1, 3}).ok());         // first offset != 0
  EXPECT_FALSE(TextColumn::make("abc", {0, 2, 1, 3}).ok());   // decreasing
  EXPECT_FALSE(TextColumn::make("ab", {0, 1, 2}, {1}).ok());  // validity length
  EXPECT_FALSE(UInt8Column::make({1, 2}, {1}).ok());
  // Row 1 is marked missing, yet its offsets 2 to 3 still give it the byte "c".
  EXPECT_FALSE(TextColumn::make("abc", {0, 2, 3}, {0, 1}).ok());  // missing value with bytes
  // The accepted counterpart: the missing row 1 spans offsets 3 to 3 and so owns no bytes.
  EXPECT_TRUE(TextColumn::make("abc", {0, 3, 3}, {1, 0}).ok());
}

// Column names must be unique and not empty, and all columns must have the same length.
TEST(TableColumns, TableRejectsBadShapes) {
  EXPECT_FALSE(Table::make({"a", "a"}, {Column(TextColumn::from({"x"})), Column(TextColumn::from({"y"}))}).ok());
  EXPECT_FALSE(Table::make({"a", "b"}, {Column(TextColumn::from({"x"})), Column(TextColumn::from({"y", "z"}))}).ok());
  EXPECT_FALSE(Table::make({""}, {Column(TextColumn::from({"x"}))}).ok());
  Table t = make({"a", "n"}, {Column(TextColumn::from({"x", "y"})), Column(UInt8Column::from({1, 2}))});
  EXPECT_EQ(t.num_rows(), 2u);
  EXPECT_EQ(t.column_names(), (std::vector<std::string>{"a", "n"}));
  EXPECT_TRUE(t.has_column("n"));
  EXPECT_FALSE(t.has_column("z"));
  EXPECT_EQ(t.column("z"), nullptr);
  // The typed accessors return null for a column of the other type, just as column() does for an
  // unknown name.
  EXPECT_EQ(t.text("n"), nullptr);
  EXPECT_NE(t.uint8("n"), nullptr);
  // The integer column adds one byte per row and nothing for validity, since it was built without
  // missing values.
  EXPECT_EQ(t.estimated_size(), t.column(0).estimated_size() + 2u);
}

// same_as() is the point of this test: operations that leave a column's rows alone must hand on
// the same column instead of a copy.
TEST(TableOps, SelectRenameFilterShareUnchangedColumns) {
  Table t = make({"a", "b", "n"}, {Column(TextColumn::from({"1", "2", "3"})), Column(TextColumn::from({"x", "y", "z"})),
                                   Column(UInt8Column::from({7, 8, 9}))});
  // The output follows the order of the requested names, not that of the table, so "n" moves from
  // position 2 to 0.
  auto s = select(t, {"n", "a"});
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->column_names(), (std::vector<std::string>{"n", "a"}));
  EXPECT_TRUE(s->column(0).same_as(t.column(2)));
  EXPECT_FALSE(select(t, {"a", "missing"}).ok());

  auto r = rename(t, {{"a", "A"}, {"n", "N"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->column_names(), (std::vector<std::string>{"A", "b", "N"}));
  EXPECT_TRUE(r->column(1).same_as(t.column(1)));
  EXPECT_FALSE(rename(t, {{"zz", "y"}}).ok());
  // Renaming "a" to "b" would leave two columns called "b", because "b" itself is not renamed.
  EXPECT_FALSE(rename(t, {{"a", "b"}}).ok());  // clash

  // A mask that keeps every row has nothing to gather, so the columns are expected to be shared
  // even through filter.
  auto all = filter(t, Mask{1, 1, 1});
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->column(0).same_as(t.column(0)));
  auto f = filter(t, Mask{0, 1, 1});
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(texts(*f, "b"), (OptText{"y", "z"}));
  EXPECT_EQ(u8s(*f, "n"), (std::vector<int>{8, 9}));
  // A mask needs exactly one entry per row; one entry for three rows is refused, not extended.
  EXPECT_FALSE(filter(t, Mask{1}).ok());
  Table g = filter_rows(t, [&](std::size_t i) { return t.text("a")->view(i) != "2"; });
  EXPECT_EQ(texts(g, "a"), (OptText{"1", "3"}));
  // A selection is free to repeat rows and go backwards; the result follows it literally, giving
  // rows 2, 0 and 2 again.
  auto tk = take(t, Selection{2, 0, 2});
  ASSERT_TRUE(tk.ok());
  EXPECT_EQ(texts(*tk, "b"), (OptText{"z", "x", "z"}));
  // The valid row numbers are 0 to 2, so 3 is the first one out of range.
  EXPECT_FALSE(take(t, Selection{3}).ok());
}

// Replacing keeps the column's position, while a new name goes to the end. insert_column differs
// in that it refuses a name already present.
TEST(TableOps, WithColumnReplacesInPlaceOrAppends) {
  Table t = make({"a", "b"}, {Column(TextColumn::from({"1", "2"})), Column(TextColumn::from({"x", "y"}))});
  auto r = with_column(t, "a", Column(TextColumn::from({"9", "8"})));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->column_names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(texts(*r, "a"), (OptText{"9", "8"}));
  auto app = with_column(t, "c", Column(UInt8Column::from({1, 2})));
  ASSERT_TRUE(app.ok());
  EXPECT_EQ(app->column_names().back(), "c");
  // One value for a table of two rows: the length rule also holds for added columns.
  EXPECT_FALSE(with_column(t, "c", Column(UInt8Column::from({1}))).ok());
  auto ins = insert_column(t, 1, "m", Column(TextColumn::from({"p", "q"})));
  ASSERT_TRUE(ins.ok());
  EXPECT_EQ(ins->column_names(), (std::vector<std::string>{"a", "m", "b"}));
  EXPECT_FALSE(insert_column(t, 1, "a", Column(TextColumn::from({"p", "q"}))).ok());
  // Unknown names are ignored by drop, whereas select and rename fail on them.
  EXPECT_EQ(drop(t, {"a", "zz"}).column_names(), (std::vector<std::string>{"b"}));
}

// Lengths count code points, not bytes: three kanji are 9 bytes and two emoji are 8, and neither
// may be cut inside a character. Values shorter than n come back whole, and a missing value stays
// missing.
TEST(TableOps, FirstCharsCountsCodePoints) {
  struct Case {
    std::optional<std::string> in;
    std::size_t n;
    std::optional<std::string> out;
  };
  std::vector<Case> cases = {
      {"A01B1/00", 3, "A01"},
      {"", 3, ""},
      {"ab", 3, "ab"},
      {"2024-01-02T03:04:05+09:00", 10, "2024-01-02"},
      {"2024-1-2", 10, "2024-1-2"},
      {"東京都千代田区", 3, "東京都"},
      {"😀😀x", 2, "😀😀"},
      {std::nullopt, 3, std::nullopt},
  };
  for (const auto& c : cases) {
    auto col = first_chars(*TextColumn::from_optional({c.in}), c.n);
    ASSERT_EQ(col->size(), 1u);
    if (!c.out) {
      EXPECT_TRUE(col->is_null(0));
    } else {
      // Printing *c.in is valid here because the only case with a missing input also has a missing
      // output and takes the other branch.
      EXPECT_EQ(col->view(0), *c.out) << *c.in;
    }
  }
  EXPECT_EQ(count_chars("東京a"), 3u);
}

// Only text columns that have missing values are rebuilt; "b" has none and must remain the same
// column object.
TEST(TableOps, FillNullOnlyTouchesMissingText) {
  Table t = make({"a", "b", "n"},
                 {Column(TextColumn::from_optional({"x", std::nullopt})), Column(TextColumn::from({"p", "q"})),
                  Column(UInt8Column::from_optional({std::nullopt, 3}))});
  Table f = fill_null(t);
  EXPECT_EQ(texts(f, "a"), (OptText{"x", ""}));
  EXPECT_FALSE(f.text("a")->has_nulls());
  EXPECT_TRUE(f.column(1).same_as(t.column(1)));
  EXPECT_EQ(u8s(f, "n"), (std::vector<int>{-1, 3}));  // integers stay missing
  EXPECT_EQ(fill_null(*TextColumn::from_optional({std::nullopt}), "-")->view(0), "-");
}

// Rows are compared over all columns, so "x" survives twice, once with 1 and once with 2. The two
// rows (missing, 2) collapse into one, while ("", 2) stays a group of its own.
TEST(TableOps, DistinctKeepsFirstOfEachGroupWithNullsEqual) {
  Table t = make({"a", "n"}, {Column(TextColumn::from_optional({"x", "x", "y", std::nullopt, std::nullopt, "x", ""})),
                              Column(UInt8Column::from_optional({1, 1, 1, 2, 2, 2, 2}))});
  Table d = distinct(t);
  EXPECT_EQ(texts(d, "a"), (OptText{"x", "y", std::nullopt, "x", ""}));
  EXPECT_EQ(u8s(d, "n"), (std::vector<int>{1, 1, 2, 2, 2}));
  // Missing and empty text are different values.
  Table e = make({"a"}, {Column(TextColumn::from_optional({"", std::nullopt, ""}))});
  EXPECT_EQ(distinct(e).num_rows(), 2u);
}

// Rows i and i + 7000 are equal, since 7000 is a multiple of both 1000 and 7. The first 7000 rows
// therefore hold every distinct pair once, and the last one kept is row 6999 with "999" and 6.
TEST(TableOps, DistinctOnManyRowsUsesPartitions) {
  const std::size_t n = 300000;
  TextColumnBuilder a;
  UInt8ColumnBuilder u;
  for (std::size_t i = 0; i < n; ++i) {
    a.append(std::to_string(i % 1000));
    u.append(static_cast<std::uint8_t>(i % 7));
  }
  Table t = make({"a", "u"}, {Column(a.finish()), Column(u.finish())});
  Table d = distinct(t);
  EXPECT_EQ(d.num_rows(), 7000u);  // lcm(1000, 7)
  // First occurrences come in table order.
  EXPECT_EQ(d.text("a")->view(0), "0");
  EXPECT_EQ(d.text("a")->view(6999), "999");
  EXPECT_EQ(d.uint8("u")->value(6999), 6999 % 7);
}

// Large gathers go through the parallel block path, which copies runs of
// consecutive rows in one piece: runs of every length, single rows, repeats,
// backward steps and missing values must all come out as the rows selected.
TEST(TableOps, TakeAndFilterOnManyRowsMatchTheSelectedRows) {
  // The three columns fail in different ways. "a" mixes missing values with texts of 0 to 12
  // bytes, "full" holds a different text in each row and so reveals a wrong row number, and "u"
  // has its own pattern of missing values. Both patterns meet only every 187 rows, first at row
  // 124.
  const std::size_t n = 300000;
  TextColumnBuilder a, full;
  UInt8ColumnBuilder u;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 11 == 3)
      a.append_null();
    else
      a.append(std::string(i % 13, static_cast<char>('a' + i % 26)));
    full.append(std::to_string(i));
    if (i % 17 == 5)
      u.append_null();
    else
      u.append(static_cast<std::uint8_t>(i % 251));
  }
  Table t = make({"a", "full", "u"}, {Column(a.finish()), Column(full.finish()), Column(u.finish())});
  Selection sel;
  std::uint64_t x = 12345;
  // A fixed start value makes the selection the same on each run. Since a run is added whole, the
  // final size can pass 400000 by up to 38 rows.
  while (sel.size() < 400000) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    std::uint32_t start = static_cast<std::uint32_t>((x >> 20) % n);
    std::uint32_t len = static_cast<std::uint32_t>((x >> 50) % 40);  // 0: a single row, repeated
    if (len == 0) {
      sel.push_back(start);
      sel.push_back(start);
      continue;
    }
    // A run that starts near the end is cut at the last row, because take refuses row numbers of n
    // or more.
    for (std::uint32_t k = 0; k < len && start + k < n; ++k) sel.push_back(start + k);
  }
  Mask mask(n);
  // Dropping every 97th row limits kept runs to 96 rows, and the second condition breaks some of
  // them earlier. Rows 0 and 1 both go, so the mask begins with a gap.
  for (std::size_t i = 0; i < n; ++i) mask[i] = i % 97 != 0 && i % 1009 != 1;
  auto taken = take(t, sel);
  auto filtered = filter(t, mask);
  ASSERT_TRUE(taken.ok() && filtered.ok());
  Selection kept = mask_to_selection(mask);
  // Both results get the same check against the source table, each with the list of source rows it
  // should contain.
  for (auto [result, rows] : {std::pair{&*taken, &sel}, std::pair{&*filtered, &kept}}) {
    ASSERT_EQ(result->num_rows(), rows->size());
    const TextColumn& ra = *result->text("a");
    const TextColumn& rf = *result->text("full");
    const UInt8Column& ru = *result->uint8("u");
    for (std::size_t i = 0; i < rows->size(); ++i) {
      std::size_t r = (*rows)[i];
      ASSERT_EQ(ra.is_null(i), t.text("a")->is_null(r)) << i;
      ASSERT_EQ(ra.view(i), t.text("a")->view(r)) << i;
      ASSERT_EQ(rf.view(i), t.text("full")->view(r)) << i;
      ASSERT_EQ(ru.is_null(i), t.uint8("u")->is_null(r)) << i;
      // This is compared for missing rows as well, so the value stored beneath a missing entry
      // must also be carried over.
      ASSERT_EQ(ru.value(i), t.uint8("u")->value(r)) << i;
    }
    // The last offset has to equal the byte count, or the gathered blocks were sized or joined
    // wrongly.
    EXPECT_EQ(ra.offsets().back(), ra.bytes().size());
  }
}

// Key "2" matches right rows 0 and 2, so left row B appears twice, with "b1" before "b2" as in the
// right table. A missing key matches nothing, not even the missing key on the right, so "nul" does
// not appear.
TEST(TableOps, LeftJoinMatchesEachRightRowAndSuffixesClashes) {
  Table left = make({"CorporateNumber", "CorporateName", "PrefCode"},
                    {Column(TextColumn::from_optional({"1", "2", "3", std::nullopt})),
                     Column(TextColumn::from({"A", "B", "C", "D"})), Column(UInt8Column::from({13, 1, 27, 0}))});
  Table right = make({"CorporateNumber", "CorporateName", "Furigana", "PrefCode"},
                     {Column(TextColumn::from_optional({"2", "1", "2", std::nullopt})),
                      Column(TextColumn::from({"b1", "a", "b2", "nul"})),
                      Column(TextColumn::from({"fb1", "fa", "fb2", "fn"})), Column(UInt8Column::from({1, 13, 2, 5}))});
  auto j = left_join(left, right, "CorporateNumber");
  ASSERT_TRUE(j.ok()) << j.error();
  EXPECT_EQ(j->column_names(), (std::vector<std::string>{"CorporateNumber", "CorporateName", "PrefCode",
                                                         "CorporateName_right", "Furigana", "PrefCode_right"}));
  EXPECT_EQ(texts(*j, "CorporateNumber"), (OptText{"1", "2", "2", "3", std::nullopt}));
  EXPECT_EQ(texts(*j, "CorporateName"), (OptText{"A", "B", "B", "C", "D"}));
  EXPECT_EQ(texts(*j, "CorporateName_right"), (OptText{"a", "b1", "b2", std::nullopt, std::nullopt}));
  EXPECT_EQ(texts(*j, "Furigana"), (OptText{"fa", "fb1", "fb2", std::nullopt, std::nullopt}));
  EXPECT_EQ(u8s(*j, "PrefCode"), (std::vector<int>{13, 1, 1, 27, 0}));
  EXPECT_EQ(u8s(*j, "PrefCode_right"), (std::vector<int>{13, 1, 2, -1, -1}));
  // The key has to exist on both sides, and "Furigana" is only in the right table.
  EXPECT_FALSE(left_join(left, right, "Furigana").ok());
}

// With no repeated right key each left row yields exactly one output row in the old order, so the
// left columns can be passed on as they are.
TEST(TableOps, LeftJoinWithUniqueKeysKeepsLeftColumnsShared) {
  Table left = make({"k", "v"}, {Column(TextColumn::from({"1", "2"})), Column(TextColumn::from({"a", "b"}))});
  Table right = make({"k", "w"}, {Column(TextColumn::from({"2"})), Column(TextColumn::from({"x"}))});
  auto j = left_join(left, right, "k", "_r");
  ASSERT_TRUE(j.ok());
  EXPECT_TRUE(j->column(1).same_as(left.column(1)));
  EXPECT_EQ(texts(*j, "w"), (OptText{std::nullopt, "x"}));
}

TEST(TableOps, LeftJoinOnManyRowsMatchesNestedLoopRule) {
  // Right keys: every third number once, every 7th number a second time.
  const std::size_t nr = 150000, nl = 200000;
  TextColumnBuilder rkey, rval;
  for (std::size_t i = 0; i < nr; ++i) {
    std::size_t k = i < 120000 ? i * 3 : (i - 120000) * 7;
    rkey.append(std::to_string(k));
    rval.append("r" + std::to_string(i));
  }
  TextColumnBuilder lkey;
  for (std::size_t i = 0; i < nl; ++i) lkey.append(std::to_string(i));
  Table left = make({"k"}, {Column(lkey.finish())});
  Table right = make({"k", "v"}, {Column(rkey.finish()), Column(rval.finish())});
  auto j = left_join(left, right, "k");
  ASSERT_TRUE(j.ok()) << j.error();
  // Position in the join result. It moves once per expected row, so one surplus or lost row shifts
  // all later comparisons and makes them fail.
  std::size_t row = 0;
  for (std::size_t i = 0; i < nl; ++i) {
    std::vector<std::string> expect;
    // Left key 21 shows the order: it matches right row 7 (7 * 3) and then right row 120003 (3 *
    // 7), the lower right row first.
    if (i % 3 == 0 && i / 3 < 120000) expect.push_back("r" + std::to_string(i / 3));
    if (i % 7 == 0 && i / 7 < 30000) expect.push_back("r" + std::to_string(120000 + i / 7));
    if (expect.empty()) {
      ASSERT_EQ(j->text("k")->view(row), std::to_string(i));
      ASSERT_TRUE(j->text("v")->is_null(row)) << i;
      ++row;
      continue;
    }
    for (const auto& e : expect) {
      ASSERT_EQ(j->text("k")->view(row), std::to_string(i));
      ASSERT_EQ(j->text("v")->view(row), e) << i;
      ++row;
    }
  }
  // The loop alone would not notice extra rows after the last expected one.
  EXPECT_EQ(row, j->num_rows());
}

// The one-pass join with empty texts for missing values equals the join
// followed by fill_null: unique and repeated right keys (left rows shared or
// gathered), missing keys, missing values on both sides, small and large tables.
TEST(TableOps, LeftJoinFilledEqualsLeftJoinThenFillNull) {
  const std::vector<std::tuple<std::size_t, std::size_t, bool>> cases = {
      {60, 40, false}, {60, 40, true}, {250000, 120000, false}, {250000, 120000, true}};
  for (const auto& [nl, nr, repeated] : cases) {
    // Puts a key column in front of a random table, with key_of(i) giving the key of row i or
    // nullopt for a missing one.
    auto keyed = [](Table table, std::size_t n, auto key_of) {
      std::vector<std::optional<std::string>> keys;
      for (std::size_t i = 0; i < n; ++i) keys.push_back(key_of(i));
      return *insert_column(table, 0, "k", Column(TextColumn::from_optional(keys)));
    };
    const Table left = keyed(test::random_table(nl, 7), nl, [](std::size_t i) {
      return i % 13 == 0 ? std::nullopt : std::optional<std::string>(std::to_string(i));
    });
    const Table right = keyed(test::random_table(nr, 8), nr, [&](std::size_t i) {
      // Integer division makes pairs: rows 2 and 3 both get the key 3, as 2 / 2 * 3 and 3 / 2 * 3
      // are equal. Without repetition row i gets 3i, so two thirds of the left keys find no
      // partner.
      return i % 11 == 0 ? std::nullopt : std::optional<std::string>(std::to_string(repeated ? i / 2 * 3 : i * 3));
    });
    auto joined = left_join(left, right, "k", "_r");
    auto filled = left_join_filled(left, right, "k", "_r");
    ASSERT_TRUE(joined.ok() && filled.ok());
    EXPECT_TRUE(filled->equals(fill_null(*joined, ""))) << nl << " " << repeated;
  }
}

// The column "i" holds the original row numbers, so the expected lists read as permutations. Rows
// 0 and 5 tie on both keys and must keep their order; the full-width "ａ" sorts after the kanji
// because its code point is higher.
TEST(TableOps, SortByUInt8ThenTextByCodePointStable) {
  Table t = make({"p", "a", "i"}, {Column(UInt8Column::from_optional({13, 0, 13, 1, std::nullopt, 13, 0})),
                                   Column(TextColumn::from({"東京", "b", "ａ", "x", "n", "東京", "aaaaaaaaaz"})),
                                   Column(TextColumn::from({"0", "1", "2", "3", "4", "5", "6"}))});
  auto s = sort(t, {{"p"}, {"a"}});
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(texts(*s, "i"), (OptText{"6", "1", "3", "0", "5", "2", "4"}));
  // Descending order reverses the values only: row 4, with its missing key, still comes last.
  auto d = sort(t, {{"p", true}, {"i", true}});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(texts(*d, "i"), (OptText{"5", "2", "0", "3", "6", "1", "4"}));
  // The third member set to false moves missing values to the front. Within equal "p" the rows
  // keep table order, as 1, 6 and 0, 2, 5 show.
  auto nf = sort(t, {{"p", false, false}});
  ASSERT_TRUE(nf.ok());
  EXPECT_EQ(texts(*nf, "i"), (OptText{"4", "1", "6", "3", "0", "2", "5"}));
  EXPECT_FALSE(sort(t, {{"zz"}}).ok());
}

TEST(TableOps, SortTextPrefixTiesFallBackToWholeValue) {
  // Values equal in their first 8 bytes, and values that are prefixes of others.
  std::vector<std::string> v = {"abcdefghB", "abcdefgh", "abcdefghA", "abcdefg", "abcdefgh\x01", ""};
  Table t = make({"a"}, {Column(TextColumn::from(v))});
  auto s = sort(t, {{"a"}});
  ASSERT_TRUE(s.ok());
  // Sorted only after the table was built, so the table itself starts out unsorted. std::string
  // compares bytes as unsigned and puts a prefix before its extensions, which is the rule expected
  // of sort.
  std::sort(v.begin(), v.end());
  OptText expect(v.begin(), v.end());
  EXPECT_EQ(texts(*s, "a"), expect);
}

// On average 2500 rows share a value of "p" and 24 share an address. The row numbers themselves
// are compared, so ties in the wrong order fail too.
TEST(TableOps, SortManyRowsMatchesStdStableSort) {
  const std::size_t n = 120000;
  std::vector<std::string> a(n);
  std::vector<std::uint8_t> p(n);
  std::uint64_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    p[i] = static_cast<std::uint8_t>((x >> 33) % 48);
    a[i] = "addr" + std::to_string((x >> 40) % 5000);
  }
  Table t = make({"p", "a"}, {Column(UInt8Column::from(p)), Column(TextColumn::from(a))});
  auto idx = sort_indices(t, {{"p"}, {"a"}});
  ASSERT_TRUE(idx.ok());
  std::vector<std::uint32_t> expect(n);
  for (std::size_t i = 0; i < n; ++i) expect[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(expect.begin(), expect.end(),
                   [&](auto l, auto r) { return std::tie(p[l], a[l]) < std::tie(p[r], a[r]); });
  EXPECT_EQ(*idx, expect);
}

// Column names and types must both agree: "m" instead of "n" is refused, and so is an "n" that
// holds text. No parts at all is not an error but gives a table without rows.
TEST(TableOps, ConcatChecksSchemaAndKeepsNulls) {
  Table a = make({"x", "n"}, {Column(TextColumn::from({"1"})), Column(UInt8Column::from({1}))});
  Table b = make({"x", "n"}, {Column(TextColumn::from_optional({std::nullopt, "3"})),
                              Column(UInt8Column::from_optional({std::nullopt, 3}))});
  auto c = concat({a, b, a});
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(texts(*c, "x"), (OptText{"1", std::nullopt, "3", "1"}));
  EXPECT_EQ(u8s(*c, "n"), (std::vector<int>{1, -1, 3, 1}));
  Table other = make({"x", "m"}, {Column(TextColumn::from({"1"})), Column(UInt8Column::from({1}))});
  EXPECT_FALSE(concat({a, other}).ok());
  Table typed = make({"x", "n"}, {Column(TextColumn::from({"1"})), Column(TextColumn::from({"1"}))});
  EXPECT_FALSE(concat({a, typed}).ok());
  EXPECT_EQ(concat({})->num_rows(), 0u);
}

}  // namespace
}  // namespace hojinavi
