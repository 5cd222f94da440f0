#pragma once
// The Excel workbook export: the prepared extraction as a sheet of typed cells
// (text stays text, whole numbers and dates become numbers and dates), and a
// second sheet that says how the list was made.
#include <cstddef>
#include <string>
#include <vector>

#include "core/common/logger.h"
#include "core/common/status.h"
#include "core/extraction/match_mode.h"
#include "core/extraction/scene.h"
#include "core/table/table.h"

namespace hojinavi {

// How the exported list was made, for the workbook's sheet "抽出条件".
struct ExportConditions {
  Scene scene = Scene::BY_BUSINESS_ITEMS;
  MatchMode mode = MatchMode::ANY;
  std::vector<std::string> categories;  // the ticked categories, "number name" each, in grid order
  std::string prefecture;               // "全国" or a prefecture's name
  std::vector<std::string> narrowing;   // one text per active narrowing condition; empty: none
  std::string data_date;                // the day of the corporate data, e.g. "2026-12-30"; empty: unknown
};

// Rows a sheet holds below its header line.
inline constexpr std::size_t XLSX_MAX_DATA_ROWS = 1048575;

// Writes the prepared table (the output columns under their Japanese headers,
// as prepare_dataframe_for_output gives them) as an Excel workbook at
// file_path, beside it first and then renamed over an existing file; true
// when the file was written. Status and log texts as the CSV export's, with
// "Excel ブック" for "CSV ファイル"; a table with more rows than a sheet holds
// is refused before anything is written.
bool write_xlsx(const Table& table, const std::string& file_path, const ExportConditions& conditions, Logger& logger,
                const DisplayStatus& display_status);

// The width Excel should give a column of these values, in characters: a
// full-width character counts two, capped at XLSX_MAX_COLUMN_WIDTH.
inline constexpr double XLSX_MAX_COLUMN_WIDTH = 60.0;
double xlsx_column_width(const TextColumn& values, std::string_view header);

}  // namespace hojinavi
