#pragma once
// The extraction: which corporations of a corporate table belong to the ticked
// categories, and the status texts that report it. Free functions without any
// GUI, called by the main screen on every change of the ticks, the match mode
// or the prefecture filter, and by the batch command `hojinavi-cli extract`.
//
// Tables are immutable and shared: every function returns a new table and
// never changes or copies the corporate tables it reads.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/helper.h"
#include "core/extraction/match_mode.h"
#include "core/extraction/scene.h"
#include "core/table/table.h"

namespace hojinavi {

// Text of the prefecture selector that means "no prefecture filter".
inline constexpr std::string_view PREF_NATIONWIDE = "全国";

// The eight region names of the prefecture selector, in selector order. A region
// never filters: choosing one gives an empty extraction.
const std::vector<std::string>& region_names();
bool is_region_name(std::string_view text);

// One row of the category grid.
struct CategoryRecord {
  std::string category_number;
  std::string category_name;
  bool operator==(const CategoryRecord&) const = default;
};

// The category list of a patent, design or trademark scene: the distinct pairs
// of the scene's two category columns of the by-patent-information table, pairs
// with an empty number or name dropped, sorted by number as text. Empty when
// the table has no rows or the scene has no category columns.
std::vector<CategoryRecord> _get_category_data_for_display(const Table& corporate_data_by_tokkyo_joho, Scene scene);

// The grid's list for any scene: the fixed business items for BY_BUSINESS_ITEMS,
// otherwise _get_category_data_for_display of the by-patent-information table
// (a null table reads as an empty one).
std::vector<CategoryRecord> get_category_data_for_display(
    const std::shared_ptr<const Table>& corporate_data_by_tokkyo_joho, Scene scene);

// Business-items filter: rows whose BusinessItemList contains a match of the
// ticked numbers joined by "|" (MatchMode::ANY) or ".+" (MatchMode::ALL),
// searched anywhere in the value; then, unless prefecture is PREF_NATIONWIDE,
// rows whose Address begins with the prefecture text. Nothing ticked, or a
// mode of the class scenes, gives an empty table.
std::shared_ptr<const Table> filter_by_business_items(const Table& corporate_data_by_business_items,
                                                      const std::vector<std::string>& ticked_numbers, MatchMode mode,
                                                      std::string_view prefecture_text);

// Class filter: rows whose first category column of the scene equals one of
// the ticked numbers exactly; then the prefecture prefix as above; in mode
// CORPORATE_ONLY the two category columns are removed and equal rows kept
// once. Nothing ticked, or a mode of the business-items scene, gives an empty table.
std::shared_ptr<const Table> filter_by_classes(const Table& corporate_data_by_tokkyo_joho, Scene scene,
                                               const std::vector<std::string>& ticked_numbers, MatchMode mode,
                                               std::string_view prefecture_text);

// Number of distinct CorporateNumber values (0 for a table without the column).
std::size_t count_distinct_corporations(const Table& table);

// "1,234,567": the count text of the status texts (one implementation, in helper).
using helper::format_count;

// "収集済" when the table has a PostCode column, else "未収集".
std::string _has_zipcode_data(const Table& extracted);

// The memory warning: "\n※ メモリ使用量が 5 GB を超えています。アプリの再起動をおすすめします。"
// when this process's resident memory (or `resident_bytes`) exceeds 5 GiB, else "".
std::string _alert_memory_usage();
std::string _alert_memory_usage_for_bytes(std::uint64_t resident_bytes);

// Status texts of the two filters (without the memory warning).
// select_count 0 gives the "nothing ticked" texts.
std::string business_items_status_text(std::size_t select_count, std::size_t height, std::string_view has_zipcode_data);
std::string class_status_text(Scene scene, MatchMode mode, std::size_t select_count, std::size_t corporation_count,
                              std::size_t height, std::string_view has_zipcode_data);

// How far the postal codes of an extraction are collected.
enum class PostcodeState {
  NOT_COLLECTED,     // "（郵便番号 未収集）"
  COLLECTED,         // "（郵便番号 収集済）"
  PARTLY_COLLECTED,  // "（郵便番号 一部収集済）", and a line with the rows still lacking a code
};

// "郵便番号が未収集の行: 30 行 ／ 全 169 行": the rows of an extraction that
// still lack a postal code, of all its rows (rows, not corporations).
std::string lacking_rows_text(std::size_t rows, std::size_t lacking);

// What the status text of an extraction says.
struct ExtractionStatus {
  Scene scene = Scene::BY_BUSINESS_ITEMS;
  MatchMode mode = MatchMode::ANY;
  std::size_t select_count = 0;  // ticked categories
  std::size_t corporations = 0;  // distinct corporations (class scenes)
  std::size_t rows = 0;          // rows of the extraction
  PostcodeState codes = PostcodeState::NOT_COLLECTED;
  std::size_t lacking_codes = 0;     // PARTLY_COLLECTED: rows still without a code
  std::uint64_t resident_bytes = 0;  // for the memory warning
};

// The whole status text: the scene's text (business_items_status_text or
// class_status_text) with the postal-code state, for a partly collected
// extraction the line lacking_rows_text on a line of its own, then the memory
// warning.
std::string extraction_status_text(const ExtractionStatus& status);

// Numbers the class refilter keeps per by-patent-information table (dense
// numbers of its codes, of its corporations and, for CORPORATE_ONLY, of its
// groups of equal rows) that make the refilters after the first one faster.
// The screen (or batch command) that refilters owns one and clears it when it
// installs new tables. A refilter that finds numbers missing works without
// them and has them built in the background; prepare() builds them at once
// and waits (for example on a worker right after a fetch). Results are the
// same either way. Thread-safe.
class RefilterIndex {
 public:
  RefilterIndex();
  // Waits for builds still running.
  ~RefilterIndex();
  RefilterIndex(const RefilterIndex&) = delete;
  RefilterIndex& operator=(const RefilterIndex&) = delete;

  // Forgets every number (and the table they belong to). Builds still running
  // finish in the background and are dropped.
  void clear();
  // Builds the numbers for the table, scene and mode now and waits for them.
  void prepare(const std::shared_ptr<const Table>& corporate_data_by_tokkyo_joho, Scene scene, MatchMode mode);

  struct Impl;
  Impl& _impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The result of one refilter.
struct RefilterResult {
  // false: the scene's corporate table has no rows, so nothing happens: the
  // caller keeps its extracted table and its status text.
  bool changed = false;
  // The new extracted table (an empty table when nothing matches).
  std::shared_ptr<const Table> extracted;
  // The new status text, memory warning included ("" for a region name).
  std::string status_text;
  // For every row of `extracted`, the row of the scene's corporate table it
  // was taken from (what a narrowing of the extraction reads its values by).
  std::shared_ptr<const Selection> source_rows;
};

// The rows a refilter extracts, without the extracted table: enough for the
// status text and the counts at once; extracted_table() builds the table.
struct RefilterSelection {
  // As RefilterResult::changed.
  bool changed = false;
  // The scene's corporate table the rows belong to (null for an empty extraction).
  std::shared_ptr<const Table> source;
  // The extraction's rows, as rows of `source`, in the extraction's order.
  std::shared_ptr<const Selection> rows = std::make_shared<const Selection>();
  // Columns of `source` the extracted table leaves out (the category columns
  // in mode CORPORATE_ONLY).
  std::vector<std::string> dropped;
  // Distinct corporations among the rows (class scenes; 0 otherwise).
  std::size_t corporations = 0;
  // As RefilterResult::status_text: extraction_status_text(status), or "" for
  // a region name.
  std::string status_text;
  // What status_text says (for a caller that narrows the rows or knows more
  // postal codes, and writes the text again).
  ExtractionStatus status;
};

// The selection of refilter() (same arguments, same status text).
RefilterSelection refilter_selection(const std::shared_ptr<const Table>& scene_table, Scene scene,
                                     const std::vector<std::string>& ticked_numbers, MatchMode mode,
                                     std::string_view prefecture_text, std::uint64_t resident_bytes,
                                     RefilterIndex* index = nullptr);

// The extracted table of a selection, for `rows` (rows of its source, in
// order; the selection's own rows when null). Sharing the source's columns
// when the rows are all of its rows in order. On at most `max_threads`
// threads (0: all the process's).
std::shared_ptr<const Table> extracted_table(const RefilterSelection& selection, const Selection* rows = nullptr,
                                             unsigned max_threads = 0);

// The whole refilter of the main screen: scene_table is the scene's corporate
// table (the by-business-items table for BY_BUSINESS_ITEMS, else the
// by-patent-information table; null reads as empty). A region name gives an
// empty table and an empty status text; otherwise the business-items filter
// or the class filter with its status text followed by the memory warning for
// resident_bytes. ticked_numbers are the ticked category numbers in grid order
// (their count is the grid's select_count). With an index, class refilters
// use and build its numbers.
RefilterResult refilter(const std::shared_ptr<const Table>& scene_table, Scene scene,
                        const std::vector<std::string>& ticked_numbers, MatchMode mode,
                        std::string_view prefecture_text, std::uint64_t resident_bytes, RefilterIndex* index = nullptr);

}  // namespace hojinavi
